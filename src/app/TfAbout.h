#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace korvane::app {

// The about box: the product's picture, name and version.
class TfAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfAbout(QWidget* parent = nullptr);

public slots:
    void bCloseClick();

private:
    void FormCreate();

    QLabel* m_version;
};

}  // namespace korvane::app
