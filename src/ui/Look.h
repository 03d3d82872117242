#pragma once

#include <QIcon>

class QApplication;

namespace korvane::ui {

// Gives the application its name, icon, dark look and Qt's own Chinese texts (the standard buttons
// read 是, 否, 确定); the program, the tests and the gallery share it.
void ApplyLook(QApplication& application);

// The application's icon, drawn at the usual sizes.
QIcon ApplicationIcon();

// Makes the pictures and the style sheet compiled into this library available (":/korvane/...").
void UseResources();

}  // namespace korvane::ui
