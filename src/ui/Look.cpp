#include "ui/Look.h"

#include <QApplication>
#include <QFile>
#include <QFont>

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

void ApplyLook(QApplication& application) {
    UseResources();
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
