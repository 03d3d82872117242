/*
 * Lets the user log in to or register a cloud account. The form starts from the shell's account,
 * and either button calls Submit, which checks the form, disables both buttons and starts a
 * background task. That task calls the cloud and then stores the password; back on the interface
 * thread, the result either replaces the shell's stored account and closes the dialog, or shows
 * its message. Every path through done and failed calls Ended, which re-enables the buttons and
 * clears m_busy.
 */
#include "app/TfAccount.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/CloudPaths.h"

namespace korvane::app {

TfAccount::TfAccount(ui::Shell& shell, QWidget* parent)
    : ui::TaskDialog(shell, parent),
      m_serviceBase(new QLineEdit(this)),
      m_userId(new QLineEdit(this)),
      m_password(new QLineEdit(this)),
      m_status(new QLabel(this)),
      m_login(new QPushButton(QStringLiteral("登录(&L)"), this)),
      m_register(new QPushButton(QStringLiteral("注册(&R)"), this)) {
    setObjectName("TfAccount");
    setWindowTitle(QStringLiteral("云账户"));
    m_serviceBase->setObjectName("tServiceBase");
    m_userId->setObjectName("tUserID");
    m_password->setObjectName("tUserPWD");
    m_password->setEchoMode(QLineEdit::Password);
    m_status->setObjectName("lStatus");
    m_status->setWordWrap(true);
    m_login->setObjectName("bLogin");
    m_register->setObjectName("bRegister");
    const tasks::CloudAccount account = shell.Account();
    m_serviceBase->setText(QString::fromStdString(account.serviceBase));
    m_userId->setText(QString::fromStdString(account.userId));
    // The user ID box accepts no more than kMaxUserIdChars characters.
    m_userId->setMaxLength(static_cast<int>(kMaxUserIdChars));

    auto* intro = new QLabel(
        QStringLiteral("仪表盘“从云数据库更新”时使用此账户。登录已有账户，或在开放注册的服务上注册新账户。"),
        this);
    intro->setWordWrap(true);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("云服务地址:"), m_serviceBase);
    form->addRow(QStringLiteral("用户名:"), m_userId);
    form->addRow(QStringLiteral("密码:"), m_password);
    auto* close = new QPushButton(QStringLiteral("关闭(&C)"), this);
    close->setObjectName("bClose");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_login);
    buttons->addWidget(m_register);
    buttons->addWidget(close);
    auto* column = new QVBoxLayout(this);
    column->addWidget(intro);
    column->addLayout(form);
    column->addWidget(m_status);
    column->addLayout(buttons);
    resize(460, 230);

    ConnectGuarded(m_login, &QPushButton::clicked, &TfAccount::bLoginClick);
    ConnectGuarded(m_register, &QPushButton::clicked, &TfAccount::bRegisterClick);
    ConnectGuarded(close, &QPushButton::clicked, &TfAccount::reject);
}

void TfAccount::bLoginClick() {
    Submit(false);
}

void TfAccount::bRegisterClick() {
    Submit(true);
}

// Starts from the shell's current account so fields the form does not show are kept. The address
// and user ID are trimmed; the password is taken exactly as typed.
void TfAccount::Submit(bool registering) {
    tasks::CloudAccount account = GetShell().Account();
    account.serviceBase = m_serviceBase->text().trimmed().toStdString();
    account.userId = m_userId->text().trimmed().toStdString();
    account.password = m_password->text().toStdString();
    // A form problem only warns; no task starts and the buttons stay enabled.
    if (const auto problem = tasks::CheckAccountForm(account.serviceBase, account.userId, account.password)) {
        Prompts().Warning(this, QString::fromStdString(*problem));
        return;
    }

    m_busy = true;
    m_login->setEnabled(false);
    m_register->setEnabled(false);
    m_status->setText(registering ? QStringLiteral("正在注册...") : QStringLiteral("正在登录..."));
    // The work captures the secret store and shell as pointers and the account by value; it
    // touches no widget.
    tasks::SecretStore* secrets = &GetShell().Accounts().Secrets();
    ui::Shell* shell = &GetShell();
    // The reply: nothing when the account was taken on, else the message for the user.
    using Reply = std::optional<QString>;
    Runner().Start(ui::Task<Reply>{
        .work = [account, secrets, shell,
                 registering](const ui::TaskContext<ui::NoProgress>& context) -> Reply {
            // The request limits carry this task's stop token, so stopping the task also stops its
            // requests.
            const marketdata::HttpLimits limits = shell->CloudLimits(context.StopToken());
            try {
                if (registering) {
                    tasks::RegisterAccount(account, limits);
                } else {
                    // The account this machine uses now lets the machine move to the new one.
                    const tasks::CloudAccount current = shell->Accounts().Stored();
                    tasks::LogIn(account, limits, &current);
                }
            } catch (const tasks::CloudError& e) {
                return QString::fromStdString(tasks::CloudErrorMessage(e, tasks::CloudContext::Account));
            }
            // The password is saved only after the cloud accepted the account. A failure to save
            // returns a message, so the account is then not replaced.
            try {
                secrets->WritePassword(account.userId, account.password);
            } catch (const std::runtime_error& e) {
                return QStringLiteral("无法保存密码：") + QString::fromUtf8(e.what());
            }
            return std::nullopt;
        },
        .done =
            [this, account, registering](Reply reply) {
                // The shell's stored account is replaced only when the work succeeded; an
                // exception from Replace becomes the reply shown to the user.
                if (!reply) {
                    try {
                        GetShell().Accounts().Replace(account);
                    } catch (const std::exception& e) {
                        reply = QString::fromUtf8(e.what());
                    }
                }
                // Buttons come back before any prompt, so they are usable again once the prompt
                // closes.
                Ended();
                m_status->setText(
                    !reply ? (registering ? QStringLiteral("已注册并登录。") : QStringLiteral("已登录。"))
                           : *reply);
                // On an error the dialog stays open with the message in its status line, so the
                // user can correct the form and try again.
                if (reply) {
                    Prompts().Notice(this, *reply);
                    return;
                }
                Prompts().Notice(this, registering ? QStringLiteral("云账户已注册，本机已登录。")
                                                   : QStringLiteral("已登录云账户。"));
                accept();
            },
        .failed =
            [this](const QString& error) {
                // Reached when the task failed outside the work's own catches; the buttons are
                // restored here as well.
                Ended();
                m_status->setText(error);
                Prompts().Error(this, error);
            },
    });
}

void TfAccount::Ended() {
    m_busy = false;
    m_login->setEnabled(true);
    m_register->setEnabled(true);
    // Emitted on every finish, after both buttons are enabled again.
    emit RequestEnded();
}

}  // namespace korvane::app
