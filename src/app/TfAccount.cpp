#include "app/TfAccount.h"

#include <QFormLayout>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrent>

#include "app/Shell.h"
#include "common/CloudPaths.h"
#include "storage/StorageError.h"

namespace korvane::app {

namespace {

struct AccountReply {
    bool ok = false;
    QString message;
};

}  // namespace

TfAccount::TfAccount(Shell& shell, QWidget* parent)
    : QDialog(parent),
      m_shell(shell),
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

    connect(m_login, &QPushButton::clicked, this, &TfAccount::bLoginClick);
    connect(m_register, &QPushButton::clicked, this, &TfAccount::bRegisterClick);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void TfAccount::bLoginClick() {
    Submit(false);
}

void TfAccount::bRegisterClick() {
    Submit(true);
}

void TfAccount::Submit(bool registering) {
    tasks::CloudAccount account = m_shell.Account();
    account.serviceBase = m_serviceBase->text().trimmed().toStdString();
    account.userId = m_userId->text().trimmed().toStdString();
    account.password = m_password->text().toStdString();
    QString problem;
    if (!m_serviceBase->text().trimmed().startsWith("http://") &&
        !m_serviceBase->text().trimmed().startsWith("https://"))
        problem = QStringLiteral("云服务地址应以 http:// 或 https:// 开头");
    else if (account.userId.empty())
        problem = QStringLiteral("请填写用户名");
    else if (m_password->text().size() < static_cast<qsizetype>(kMinPasswordChars))
        problem = QStringLiteral("密码至少需要 %1 个字符").arg(kMinPasswordChars);
    if (!problem.isEmpty()) {
        m_shell.Prompts().Warning(this, problem);
        return;
    }

    m_busy = true;
    m_login->setEnabled(false);
    m_register->setEnabled(false);
    m_status->setText(registering ? QStringLiteral("正在注册...") : QStringLiteral("正在登录..."));
    tasks::SecretStore* secrets = &m_shell.Secrets();
    const marketdata::HttpLimits limits = m_shell.CloudLimits();
    auto* watcher = new QFutureWatcher<AccountReply>(this);
    connect(watcher, &QFutureWatcher<AccountReply>::finished, this, [this, watcher, account, registering] {
        watcher->deleteLater();
        m_busy = false;
        m_login->setEnabled(true);
        m_register->setEnabled(true);
        AccountReply reply = watcher->result();
        if (reply.ok) {
            try {
                m_shell.SetAccount(account);
            } catch (const storage::StorageError& e) {
                reply = {false, QString::fromUtf8(e.what())};
            }
        }
        m_status->setText(reply.ok
                              ? (registering ? QStringLiteral("已注册并登录。") : QStringLiteral("已登录。"))
                              : reply.message);
        emit RequestEnded();
        if (reply.ok) {
            m_shell.Prompts().Notice(this, registering ? QStringLiteral("云账户已注册，本机已登录。")
                                                       : QStringLiteral("已登录云账户。"));
            accept();
        } else {
            m_shell.Prompts().Notice(this, reply.message);
        }
    });
    watcher->setFuture(QtConcurrent::run(&m_shell.Workers(), [account, secrets, limits, registering] {
        try {
            if (registering)
                tasks::RegisterAccount(account, limits);
            else
                tasks::LogIn(account, limits);
            secrets->WritePassword(account.userId, account.password);
            return AccountReply{true, {}};
        } catch (const tasks::CloudError& e) {
            if (e.GetKind() == tasks::CloudError::Kind::Refused)
                return AccountReply{false, QString::fromUtf8(e.what())};
            return AccountReply{
                false, QString::fromUtf8(tasks::kCloudUnreachableMessage.data(),
                                         static_cast<qsizetype>(tasks::kCloudUnreachableMessage.size()))};
        } catch (const std::runtime_error& e) {
            return AccountReply{false, QStringLiteral("无法保存密码：") + QString::fromUtf8(e.what())};
        }
    }));
}

}  // namespace korvane::app
