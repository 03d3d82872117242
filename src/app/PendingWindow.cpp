/*
 * Shows a small placeholder dialog, named by the given class name and titled by the caption, with
 * a notice that names that caption and a Close button that closes it.
 */
#include "app/PendingWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane::app {

PendingWindow::PendingWindow(const QString& className, const QString& caption, QWidget* parent)
    : QDialog(parent) {
    setObjectName(className);
    setWindowTitle(caption);
    auto* column = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("“%1”窗口尚未完成，将在后续版本中提供。").arg(caption), this);
    text->setObjectName("lPending");
    column->addWidget(text);
    auto* close = new QPushButton(QStringLiteral("关闭(&C)"), this);
    close->setObjectName("bClose");
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    column->addWidget(close, 0, Qt::AlignRight);
    resize(420, 140);
}

}  // namespace korvane::app
