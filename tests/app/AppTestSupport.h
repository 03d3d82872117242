#pragma once

// What the main window's tests add to the window tests' support: waiting for the dashboard.

#include <QSignalSpy>
#include <QTest>

#include "app/TfMainform.h"
#include "support/WindowTestSupport.h"

namespace korvane::testing {

// Waits until the main window has finished a fill of the dashboard.
inline bool WaitForPage(app::TfMainform& window, QSignalSpy& spy, int fills = 1) {
    return QTest::qWaitFor([&] { return spy.count() >= fills && !window.CloudRequestPending(); }, 20000);
}

// Chooses the data source (0 local, 1 cloud), shows the main window and waits for its first fill.
inline bool ShowDashboard(app::TfMainform& window, QSignalSpy& spy, int source) {
    window.SetDataSourceIndex(source);
    window.show();
    return WaitForPage(window, spy);
}

}  // namespace korvane::testing
