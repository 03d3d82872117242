#pragma once

class QApplication;

namespace korvane::ui {

// Gives the application its name and dark look; the program, the tests and the gallery share it.
void ApplyLook(QApplication& application);

// Makes the pictures and the style sheet compiled into this library available (":/korvane/...").
void UseResources();

}  // namespace korvane::ui
