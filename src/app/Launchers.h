#pragma once

#include <QString>

namespace korvane::app {

// The text of the launcher: a freedesktop desktop entry that starts `executable` in its own folder,
// with the version in its comment and the picture `icon` (a file).
QString LauncherText(const QString& executable, const QString& version, const QString& icon);

// Writes the application's icon into the user's icon folder, and the launcher "KorvaneV3.1.desktop"
// that shows it into the user's desktop folder (from the XDG user dirs, when that folder exists) and
// into the applications folder, replacing older ones. Run at every start; failures are not reported.
void WriteLaunchers(const QString& executable, const QString& version);

}  // namespace korvane::app
