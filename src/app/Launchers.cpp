/*
 * Builds a freedesktop desktop entry for the running program and writes it, along with a PNG icon,
 * into the user's desktop and applications folders. LauncherText assembles the entry, escaping
 * each value with EntryValue and quoting the program with ExecArgument. WriteLaunchers writes the
 * icon first so that its path can go into the text, then writes the same text to both folders.
 * Each write is atomic, and a runtime_error from it is swallowed.
 */
#include "app/Launchers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <stdexcept>

#include "common/AtomicFile.h"
#include "ui/AppConstants.h"
#include "ui/Look.h"

namespace korvane::app {

namespace {

// A value of a desktop entry's string keys: backslash and line breaks escaped.
QString EntryValue(QString text) {
    // Backslashes are doubled before the other escapes so that the backslashes those escapes add
    // are not doubled again.
    text.replace('\\', "\\\\").replace('\n', "\\n").replace('\r', "\\r").replace('\t', "\\t");
    return text;
}

// The program as an argument of Exec: quoted, with the characters that quoting leaves special
// escaped, then escaped again as a string value.
QString ExecArgument(const QString& program) {
    // A path such as /opt/a"b becomes "/opt/a\"b" here, and EntryValue then doubles the backslash,
    // giving "/opt/a\\"b".
    QString quoted;
    for (const QChar c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return EntryValue('"' + quoted + '"');
}

void WriteLauncher(const QString& folder, const QString& text, bool executable) {
    const QString file = QDir(folder).filePath(ui::kLauncherName + ".desktop");
    try {
        const QByteArray bytes = text.toUtf8();
        WriteFileAtomically(file.toStdString(),
                            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        // Desktops start only launchers on the desktop that are marked executable.
        if (executable)
            QFile::setPermissions(
                file, QFile::permissions(file) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
    } catch (const std::runtime_error&) {
        // A missing launcher costs nothing but convenience.
    }
}

}  // namespace

// Path is the program's own folder, so the program starts there.
QString LauncherText(const QString& executable, const QString& version, const QString& icon) {
    const QFileInfo program(executable);
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Version=1.0\n"
               "Name=%1\n"
               "Comment=%2\n"
               "Exec=%3\n"
               "Path=%4\n"
               "Icon=%5\n"
               "Terminal=false\n"
               "Categories=Office;Finance;\n")
        .arg(EntryValue(ui::kApplicationTitle), EntryValue(QStringLiteral("版本号：") + version),
             ExecArgument(program.absoluteFilePath()), EntryValue(program.absolutePath()), EntryValue(icon));
}

QString WriteIcon() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // On any failure WriteIcon returns an empty path, and the entry then gets an empty Icon value.
    if (data.isEmpty()) return {};
    const QString folder = QDir(data).filePath(QStringLiteral("icons/hicolor/256x256/apps"));
    const QString file = QDir(folder).filePath(QStringLiteral("korvane.png"));
    if (!QDir().mkpath(folder) || !ui::ApplicationIcon().pixmap(256, 256).save(file, "PNG")) return {};
    return file;
}

void WriteLaunchers(const QString& executable, const QString& version) {
    const QString text = LauncherText(executable, version, WriteIcon());
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // When no desktop folder exists, Qt reports the home folder as the desktop location; comparing
    // against home keeps the launcher out of the home folder itself.
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir() && QDir(desktop) != QDir::home())
        WriteLauncher(desktop, text, true);
    const QString applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    // The applications folder is created if it is missing, and its launcher is not marked
    // executable.
    if (!applications.isEmpty() && QDir().mkpath(applications)) WriteLauncher(applications, text, false);
}

}  // namespace korvane::app
