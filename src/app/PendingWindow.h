#pragma once

#include <QDialog>

namespace korvane::app {

// A command window that is not built yet: it carries the window's class name and caption and says
// so, so that every menu item already opens its window.
class PendingWindow : public QDialog {
    Q_OBJECT
public:
    PendingWindow(const QString& className, const QString& caption, QWidget* parent = nullptr);
};

}  // namespace korvane::app
