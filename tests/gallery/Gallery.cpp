// Saves screenshots of the windows, filled with demo data, into a folder:
//   korvane-gallery OUTDIR
// Run it under Xvfb (scripts/gallery.sh) to see the windows as a user's desktop draws them.

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app/DashboardChart.h"
#include "app/DashboardPanel.h"
#include "app/TfAbout.h"
#include "app/TfAccount.h"
#include "app/TfMainform.h"
#include "support/DemoDatabase.h"
#include "ui/Look.h"
#include "ui/Shell.h"

namespace {

using namespace korvane;

// Answers every question with No and reports the rest on standard error.
class QuietPrompter final : public ui::Prompter {
public:
    void Notice(QWidget*, const QString& text) override { Say("notice", text); }
    bool Question(QWidget*, const QString&) override { return false; }
    void Warning(QWidget*, const QString& text) override { Say("warning", text); }
    void Error(QWidget*, const QString& text) override { Say("error", text); }

private:
    static void Say(const char* kind, const QString& text) {
        std::fprintf(stderr, "%s: %s\n", kind, text.toUtf8().constData());
    }
};

void Save(QWidget& window, const QDir& out, const QString& name) {
    window.show();
    QTest::qWait(300);  // let the window system draw it
    const QString file = out.filePath(name);
    // A palette of 256 colours keeps the committed pictures of the guide small; the dark look has few.
    const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_Indexed8,
                                                                   Qt::ThresholdDither | Qt::AvoidDither);
    if (!picture.save(file, "PNG", 0)) std::fprintf(stderr, "cannot write %s\n", file.toUtf8().constData());
    std::printf("%s\n", file.toUtf8().constData());
}

bool WaitForPage(app::TfMainform& window) {
    QEventLoop loop;
    QObject::connect(&window, &app::TfMainform::PageShown, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return !window.CloudRequestPending();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ui::ApplyLook(application);
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvane-gallery OUTDIR\n");
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    out.mkpath(".");
    QTemporaryDir home;
    const std::filesystem::path folder = home.path().toStdString();
    testing::CreateDemoDatabase(folder, 24);

    QuietPrompter prompts;
    ui::Shell shell(prompts, folder, std::make_unique<tasks::SettingsSecretStore>(folder), {});
    shell.OpenDatabase();

    app::TfMainform mainform(shell);
    mainform.SetDataSourceIndex(0);
    mainform.show();
    WaitForPage(mainform);
    Save(mainform, out, "main-local.png");

    // The readout over the upper left chart, at its 11th real point.
    app::DashboardChart* chart = mainform.Panel(0)->Chart();
    mainform.Chart1MouseMove(chart->PointPosition(true, 10));
    Save(mainform, out, "main-readout.png");

    mainform.p2Click();
    Save(mainform, out, "main-page2.png");

    // A first start: nothing forecast yet, and the dashboard says where forecasts come from.
    QTemporaryDir freshHome;
    const std::filesystem::path fresh = freshHome.path().toStdString();
    testing::CreateDemoDatabase(fresh, 0);
    ui::Shell freshShell(prompts, fresh, std::make_unique<tasks::SettingsSecretStore>(fresh), {});
    freshShell.OpenDatabase();
    app::TfMainform empty(freshShell);
    empty.SetDataSourceIndex(0);
    empty.resize(1366, 700);
    empty.show();
    WaitForPage(empty);
    Save(empty, out, "main-empty.png");
    empty.hide();

    app::TfAccount account(shell);
    Save(account, out, "account.png");
    app::TfAbout about;
    Save(about, out, "about.png");
    return 0;
}
