#include <QApplication>
#include <QDesktopServices>
#include <QScreen>
#include <QTimer>

#include "app/KeychainSecretStore.h"
#include "app/Launchers.h"
#include "app/TfMainform.h"
#include "storage/DataFolder.h"
#include "ui/AppConstants.h"
#include "ui/Look.h"
#include "ui/Prompter.h"
#include "ui/Shell.h"

int main(int argc, char** argv) {
    using namespace korvane;
    // 1. The windowing application and its title.
    QApplication application(argc, argv);
    ui::ApplyLook(application);

    // 2. The constants: addresses and the account identity from the settings.
    const std::filesystem::path folder = storage::DataFolder(storage::ExecutableFolder());
    ui::MessageBoxPrompter prompts;
    ui::Shell shell(prompts, folder, std::make_unique<app::KeychainSecretStore>(folder),
                    [](const QUrl& address) { return QDesktopServices::openUrl(address); });

    // 3. The launchers.
    app::WriteLaunchers(QCoreApplication::applicationFilePath(), ui::kAppVersion);

    // 4. The main window with the one database connection.
    const std::optional<QString> databaseError = shell.OpenDatabase();
    app::TfMainform mainform(shell);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = mainform.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        mainform.move(frame.topLeft());
    }

    // 5. Shown; the dashboard fills once it has painted.
    mainform.show();
    if (databaseError) QTimer::singleShot(0, &mainform, [&] { prompts.Error(&mainform, *databaseError); });

    // 6. Until the close confirmation ends it.
    const int status = QApplication::exec();
    shell.Shutdown();
    shell.Workers().waitForDone();
    return status;
}
