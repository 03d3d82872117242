#!/usr/bin/env bash
# Installs what is missing, builds Korvane and starts it on its bundled data: the local K-line service
# (korvane-kline) serves the bundled bars, the local cloud report service (korvane-cloud) keeps the
# shared forecasts, and the application (korvane) opens its main window. The database file and
# korvane.ini are created on first start. Both services stop when the window closes.
# Without a display, it says so and runs one headless training through the K-line service instead;
# extra arguments then go to `korvane-cli gp-run`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh korvane korvane-cli korvane-kline korvane-cloud kline-store

BIN=build/bin
HOME_DIR="${KORVANE_HOME:-$PWD/$BIN}"
export KORVANE_HOME="$HOME_DIR"

PIDS=()
stop_services() { for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_services EXIT

# Waits until something answers on a loopback port (at most ten seconds).
wait_for_port() {
  for _ in $(seq 50); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.2
  done
  echo "run: nothing answers on port $1" >&2
}

"$BIN/korvane-kline" serve --store build/kline-store &
PIDS+=($!)
wait_for_port 18930

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY and WAYLAND_DISPLAY are not set): the windows cannot open." >&2
  echo "run: running one headless training of the Shanghai Composite through the K-line service instead." >&2
  if [ ! -f "$HOME_DIR/ReduzUrevazu.dll" ]; then "$BIN/korvane-cli" db init; fi
  "$BIN/korvane-cli" gp-run --code sh000001 --type 最高价 --end-date 2024-09-19 "$@"
  exit 0
fi

# The local cloud service lets the application register itself on its first start.
"$BIN/korvane-cloud" serve --store "$HOME_DIR/korvane-cloud.db" --open-registration &
PIDS+=($!)
wait_for_port 18931

"$BIN/korvane"
