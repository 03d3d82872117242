/*
 * Shows the about dialog at a fixed size with absolute geometry: a picture drawn from an SVG
 * resource, a one-pixel rule, the title and version in a Song-style font, and a Close button.
 */
#include "app/TfAbout.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>

#include "ui/AppConstants.h"
#include "ui/Look.h"

namespace korvane::app {

namespace {

// Resources are made available before the SVG is loaded from them, and the SVG is drawn over a
// black fill the size of the label.
QPixmap Picture(QSize size) {
    ui::UseResources();
    QPixmap pixmap(size);
    pixmap.fill(Qt::black);
    QSvgRenderer svg(QStringLiteral(":/korvane/about.svg"));
    QPainter painter(&pixmap);
    svg.render(&painter);
    return pixmap;
}

}  // namespace

TfAbout::TfAbout(QWidget* parent) : QDialog(parent), m_version(new QLabel(this)) {
    setObjectName("TfAbout");
    setWindowTitle(QStringLiteral("关于软件"));
    setFixedSize(642, 574);

    auto* image = new QLabel(this);
    image->setObjectName("Image1");
    image->setGeometry(0, 3, 641, 470);
    image->setPixmap(Picture(QSize(641, 470)));

    auto* rule = new QFrame(this);
    rule->setObjectName("Panel2");
    rule->setGeometry(0, 498, 642, 1);

    QFont song = font();
    // The families are tried in order, so a Linux CJK font stands in when SimSun is missing.
    song.setFamilies({"宋体", "SimSun", "Noto Serif CJK SC", "Noto Sans CJK SC"});
    song.setPixelSize(12);
    auto* name = new QLabel(ui::kApplicationTitle, this);
    name->setObjectName("Label3");
    name->setFont(song);
    name->move(12, 511);
    name->adjustSize();
    m_version->setObjectName("lVersion");
    m_version->setFont(song);
    m_version->move(12, 529);

    auto* close = new QPushButton(QStringLiteral("关闭(&C)"), this);
    close->setObjectName("bClose");
    close->setGeometry(545, 533, 83, 27);
    connect(close, &QPushButton::clicked, this, &TfAbout::bCloseClick);
    // Runs after every control exists, since it writes into the version label.
    FormCreate();
}

void TfAbout::FormCreate() {
    m_version->setText(QStringLiteral("版 本 号：") + ui::kAppVersion + QStringLiteral("。"));
    // Resizes the label to its new text, because labels placed with move() get no size from a
    // layout.
    m_version->adjustSize();
}

void TfAbout::bCloseClick() {
    close();
}

}  // namespace korvane::app
