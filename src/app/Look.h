#pragma once

class QApplication;

namespace korvane::app {

// Gives the application its name and dark look; the program, the tests and the gallery share it.
void ApplyLook(QApplication& application);

}  // namespace korvane::app
