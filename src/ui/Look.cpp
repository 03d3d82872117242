#include "ui/Look.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QSvgRenderer>
#include <QTranslator>

#include "ui/AppConstants.h"

// Resources compiled into a static library must be registered by hand, once.
static void RegisterResources() {
    Q_INIT_RESOURCE(ui);
}

namespace korvane::ui {

void UseResources() {
    static const bool registered = [] {
        RegisterResources();
        return true;
    }();
    (void)registered;
}

QIcon ApplicationIcon() {
    UseResources();
    QSvgRenderer svg(QStringLiteral(":/korvane/korvane.svg"));
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        svg.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void ApplyLook(QApplication& application) {
    UseResources();
    // Qt's own texts (the standard buttons of message boxes, for one) in Chinese, as every other text.
    auto* translator = new QTranslator(&application);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    QApplication::setWindowIcon(ApplicationIcon());
    // The name the desktop shows for the program. (A display name would be appended to every window
    // caption, so none is set.)
    QApplication::setApplicationName(kApplicationTitle);
    QFont font = QApplication::font();
    font.setFamilies({"Noto Sans CJK SC", "Noto Sans SC", "WenQuanYi Micro Hei", font.family()});
    font.setPixelSize(12);
    QApplication::setFont(font);
    QFile sheet(":/korvane/korvane.qss");
    if (sheet.open(QIODevice::ReadOnly)) application.setStyleSheet(QString::fromUtf8(sheet.readAll()));
}

}  // namespace korvane::ui
