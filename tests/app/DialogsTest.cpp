// The about box, the cloud account window and the launchers.
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "AppTestSupport.h"
#include "app/Launchers.h"
#include "app/TfAbout.h"
#include "app/TfAccount.h"
#include "support/LocalCloud.h"

using namespace korvane;
using korvane::testing::AppHome;
using korvane::testing::LocalCloud;

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void theAboutBoxShowsTheVersionOfTheProgram();
    void theAccountWindowLogsInAndKeepsThePasswordOutOfTheWindow();
    void aMachineThatRegisteredItselfMovesToTheAccountItLogsInTo();
    void theAccountWindowReportsARefusalAndChangesNothing();
    void theAccountWindowRegistersOnAnOpenService();
    void launchersStartTheProgramInItsFolder();
};

// Checks the fixed size, the version text, the picture's size and a drawn pixel, the close
// button's exact geometry, and that closing hides the box.
void DialogsTest::theAboutBoxShowsTheVersionOfTheProgram() {
    app::TfAbout about;
    QCOMPARE(about.windowTitle(), QString("关于软件"));
    QCOMPARE(about.size(), QSize(642, 574));
    QCOMPARE(about.findChild<QLabel*>("lVersion")->text(), QString("版 本 号：V3.1.10。"));
    const QImage picture = about.findChild<QLabel*>("Image1")->pixmap().toImage();
    QCOMPARE(picture.size(), QSize(641, 470));
    QVERIFY2(picture.pixelColor(320, 30) != QColor(Qt::black), "the picture is drawn");
    QCOMPARE(about.findChild<QPushButton*>("bClose")->geometry(), QRect(545, 533, 83, 27));
    about.show();
    QTest::mouseClick(about.findChild<QPushButton*>("bClose"), Qt::LeftButton);
    QVERIFY(!about.isVisible());
}

namespace {

// The spy is made before the click, so an emit during the click is counted. The wait gives up
// after 20 s.
void Submit(app::TfAccount& window, const char* button, const std::string& base, const QString& user,
            const QString& password) {
    window.findChild<QLineEdit*>("tServiceBase")->setText(QString::fromStdString(base));
    window.findChild<QLineEdit*>("tUserID")->setText(user);
    window.findChild<QLineEdit*>("tUserPWD")->setText(password);
    QSignalSpy ended(&window, &app::TfAccount::RequestEnded);
    QTest::mouseClick(window.findChild<QPushButton*>(button), Qt::LeftButton);
    QVERIFY(ended.wait(20000));
}

}  // namespace

void DialogsTest::aMachineThatRegisteredItselfMovesToTheAccountItLogsInTo() {
    // A service built with true is open to registration. Accounts().Ready() gives this first start
    // an account of its own before the login.
    LocalCloud service(true);
    service.AddAccount("alice", "alice-password", "alice-installation-01");
    AppHome home(service.Base());
    const tasks::CloudAccount automatic = home.Shell().Accounts().Ready();  // a first start
    QVERIFY(!automatic.userId.empty());
    app::TfAccount window(home.Shell());
    Submit(window, "bLogin", service.Base(), "alice", "alice-password");
    QCOMPARE(home.prompts.asked.back().text, QString("已登录云账户。"));
    QCOMPARE(home.Shell().Account().userId, std::string("alice"));
    // Uploads of this machine now count for alice.
    service.Upload(home.Shell().Account(), korvane::testing::UploadFields({}));
    QCOMPARE(tasks::FetchReport(home.Shell().Account(), "全部", "全部").size(), std::size_t{1});
}

void DialogsTest::theAccountWindowLogsInAndKeepsThePasswordOutOfTheWindow() {
    // After login, the user ID and the service address are written to the settings on disk. The
    // password is only in the shell's account, and a new window shows the user with an empty
    // password field.
    LocalCloud service;
    service.AddAccount("alice", "alice-password", "unused-installation");
    AppHome home;
    app::TfAccount window(home.Shell());
    QCOMPARE(window.findChild<QLineEdit*>("tUserPWD")->echoMode(), QLineEdit::Password);
    QVERIFY(window.findChild<QLineEdit*>("tUserPWD")->text().isEmpty());
    Submit(window, "bLogin", service.Base(), "alice", "alice-password");
    QCOMPARE(home.prompts.asked.back().text, QString("已登录云账户。"));
    QCOMPARE(window.result(), int(QDialog::Accepted));

    const storage::Settings settings = storage::Settings::Load(home.folder.Path());
    QCOMPARE(settings.Value(storage::setting::UserID), std::string("alice"));
    QCOMPARE(settings.Value(storage::setting::ServiceBase), service.Base());
    QCOMPARE(home.Shell().Account().password, std::string("alice-password"));
    // The installation may now ask for the report.
    QVERIFY(tasks::FetchReport(home.Shell().Account(), "全部", "全部").empty());

    app::TfAccount again(home.Shell());
    QCOMPARE(again.findChild<QLineEdit*>("tUserID")->text(), QString("alice"));
    QVERIFY(again.findChild<QLineEdit*>("tUserPWD")->text().isEmpty());
}

void DialogsTest::theAccountWindowReportsARefusalAndChangesNothing() {
    LocalCloud service;
    service.AddAccount("alice", "alice-password", "unused-installation");
    AppHome home;
    app::TfAccount window(home.Shell());
    Submit(window, "bLogin", service.Base(), "alice", "wrong-password");
    QVERIFY(home.prompts.asked.back().text.contains("用户名或密码错误"));
    // The service without true refuses registration, as opposed to the open one in the next test.
    Submit(window, "bRegister", service.Base(), "carol", "carol-password");
    QVERIFY(home.prompts.asked.back().text.contains("不开放注册"));
    {
        // The service is destroyed when the block ends, so its address no longer answers the later
        // login.
        LocalCloud gone;
        window.findChild<QLineEdit*>("tServiceBase")->setText(QString::fromStdString(gone.Base()));
    }
    Submit(window, "bLogin", window.findChild<QLineEdit*>("tServiceBase")->text().toStdString(), "alice",
           "alice-password");
    QCOMPARE(home.prompts.asked.back().text, QString("连接服务器失败,请您检查网络是否正常!"));
    // None of the three failures wrote a user ID.
    QCOMPARE(storage::Settings::Load(home.folder.Path()).Value(storage::setting::UserID), std::string());

    // Mistakes the window sees itself are warned about without a request.
    const std::size_t before = home.prompts.asked.size();
    // A short password is refused by the window itself: one warning, and Busy() is false because
    // no request was sent.
    window.findChild<QLineEdit*>("tUserPWD")->setText("short");
    QTest::mouseClick(window.findChild<QPushButton*>("bLogin"), Qt::LeftButton);
    QCOMPARE(home.prompts.asked.size(), before + 1);
    QCOMPARE(home.prompts.asked.back().kind, QString("warning"));
    QVERIFY(!window.Busy());
}

void DialogsTest::theAccountWindowRegistersOnAnOpenService() {
    LocalCloud service(true);
    AppHome home;
    app::TfAccount window(home.Shell());
    // A non-ASCII user name and a password with spaces are accepted, and the name is stored as
    // given.
    Submit(window, "bRegister", service.Base(), "新用户", "a long password");
    QCOMPARE(home.prompts.asked.back().text, QString("云账户已注册，本机已登录。"));
    QCOMPARE(storage::Settings::Load(home.folder.Path()).Value(storage::setting::UserID),
             std::string("新用户"));
    QVERIFY(tasks::FetchReport(home.Shell().Account(), "全部", "全部").empty());
}

void DialogsTest::launchersStartTheProgramInItsFolder() {
    // Exec quotes the whole path, spaces included, and Path is the program's folder.
    const QString text = app::LauncherText("/opt/Kor vane/korvane", "V3.1.10", "/home/u/korvane.png");
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("Exec=\"/opt/Kor vane/korvane\"\n"));
    QVERIFY(text.contains("Path=/opt/Kor vane\n"));
    QVERIFY(text.contains("Comment=版本号：V3.1.10\n"));
    QVERIFY(text.contains("Icon=/home/u/korvane.png\n"));
    // Each $ and " inside the quoted path gains a doubled backslash, as the desktop entry format's
    // quoting requires.
    QVERIFY(app::LauncherText("/a/$x\"/k", "V", "").contains(R"(Exec="/a/\\$x\\"/k")"));

    QTemporaryDir home;
    // HOME and the XDG folders point into the temporary folder. user-dirs.dirs names a desktop
    // folder other than "Desktop", so the test shows the desktop is found from that file.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    QDir(home.path()).mkpath(".config");
    QDir(home.path()).mkpath("Schreibtisch");
    QFile dirs(home.path() + "/.config/user-dirs.dirs");
    QVERIFY(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    dirs.close();

    // Writes a 256 px icon, plus one launcher on the desktop and one in the applications menu.
    // Both launchers are the LauncherText of the installed icon.
    app::WriteLaunchers("/opt/korvane/korvane", "V3.1.10");
    const QString icon = home.path() + "/.local/share/icons/hicolor/256x256/apps/korvane.png";
    QCOMPARE(QImage(icon).size(), QSize(256, 256));
    const QString expected = app::LauncherText("/opt/korvane/korvane", "V3.1.10", icon);
    const QString desktop = home.path() + "/Schreibtisch/KorvaneV3.1.desktop";
    const QString menu = home.path() + "/.local/share/applications/KorvaneV3.1.desktop";
    for (const QString& file : {desktop, menu}) {
        QFile launcher(file);
        QVERIFY2(launcher.open(QIODevice::ReadOnly), qPrintable(file));
        QCOMPARE(QString::fromUtf8(launcher.readAll()), expected);
    }
    QVERIFY(QFileInfo(desktop).isExecutable());
    // Every start writes them again, with the same content.
    app::WriteLaunchers("/opt/korvane/korvane", "V3.1.10");
    QFile again(desktop);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(again.readAll()), expected);
}

QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
