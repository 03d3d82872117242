#pragma once

#include <QString>

namespace korvane::ui {

// The application's constants, fixed for a run.
inline const QString kAppVersion = QStringLiteral("V3.1.10");
// The title the desktop shows for the application (taskbar).
inline const QString kApplicationTitle = QStringLiteral("Korvane--人工智能股票预测系统 V3.1");
// The caption of the main window.
inline const QString kMainCaption =
    QStringLiteral("Korvane--人工智能股票预测系统V3.1  -- 国内唯一基于人工智能技术的股票趋势预测平台！");
// The caption of every message box.
inline const QString kPromptCaption = QStringLiteral("提示");
// The launcher's file name, without ".desktop".
inline const QString kLauncherName = QStringLiteral("KorvaneV3.1");

}  // namespace korvane::ui
