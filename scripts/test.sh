#!/usr/bin/env bash
# Installs what is missing, builds the programs and tests and runs every test through CTest; then the engine
# tests again under AddressSanitizer with UBSan; the threaded tests (engine, tasks, the runner of long
# work, the list read on a worker and the forecast and evaluation windows, which run engines and
# downloads on workers) under ThreadSanitizer, where the one window case that needs four long engine
# runs first is left to the plain run; and the style check. The main window's workers are the runner's
# and the list kit's, which the sanitized run covers through their own tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh korvane_checks
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 900 -j "$(nproc)")

bash scripts/build.sh --dir build-asan --sanitize address gp_tests
(cd build-asan && ctest --output-on-failure --timeout 900 -j "$(nproc)" -R '^gp_tests\.')
bash scripts/build.sh --dir build-tsan --sanitize thread gp_tests tasks_tests cloud_client_tests \
  forecast_task_tests evaluation_task_tests TaskRunnerTest ListKitTest ForecastWindowsTest EvaluationWindowsTest
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 KORVANE_SANITIZED_RUN=1 QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 900 \
  -j "$(nproc)" -R '^(gp_tests\.(GpRunThreads|FastPath|SplitWorker)|tasks_tests\.|cloud_client_tests\.|forecast_task_tests\.|evaluation_task_tests\.|ui_tests\.(TaskRunnerTest|ListKitTest)|forecast_tests\.ForecastWindowsTest|evaluation_tests\.EvaluationWindowsTest)')

bash scripts/check-format.sh
