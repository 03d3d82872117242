#pragma once

#include "ui/TaskDialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace korvane::app {

// The cloud account: log in to, or register on, a cloud report service. The password field starts
// empty and is never filled from storage.
class TfAccount : public ui::TaskDialog {
    Q_OBJECT
public:
    explicit TfAccount(ui::Shell& shell, QWidget* parent = nullptr);

    // True while a request is on its way (tests wait on it).
    bool Busy() const noexcept { return m_busy; }

signals:
    void RequestEnded();

public slots:
    void bLoginClick();
    void bRegisterClick();

private:
    void Submit(bool registering);
    void Ended();

    QLineEdit* m_serviceBase;
    QLineEdit* m_userId;
    QLineEdit* m_password;
    QLabel* m_status;
    QPushButton* m_login;
    QPushButton* m_register;
    bool m_busy = false;
};

}  // namespace korvane::app
