#pragma once

#include <QString>

namespace korvane::app {

// The text of the launcher: a freedesktop desktop entry that starts `executable` in its own folder,
// with the version in its comment.
QString LauncherText(const QString& executable, const QString& version);

// Writes the launcher "KorvaneV3.1.desktop" into the user's desktop folder (from the XDG user
// dirs, when that folder exists) and into the applications folder, replacing older ones. Run at
// every start; failures are not reported.
void WriteLaunchers(const QString& executable, const QString& version);

}  // namespace korvane::app
