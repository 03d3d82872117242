// Precompiled once per build for the Qt targets: the Qt headers are most of what a window's file
// costs to compile.
#pragma once

#include <QtCharts>
#include <QtWidgets>
