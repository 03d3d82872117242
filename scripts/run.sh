#!/usr/bin/env bash
# Installs what is missing, builds Korvane and starts it on its bundled data:
# the database file is created on first start, the local K-line service serves
# the bundled bars, and one GP training runs on them through that service.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh korvane-cli korvane-kline kline-store

BIN=build/bin
HOME_DIR="${KORVANE_HOME:-$PWD/$BIN}"
if [ ! -f "$HOME_DIR/ReduzUrevazu.dll" ]; then
  KORVANE_HOME="$HOME_DIR" "$BIN/korvane-cli" db init
fi

"$BIN/korvane-kline" serve --store build/kline-store &
KLINE_PID=$!
trap 'kill "$KLINE_PID" 2>/dev/null || true' EXIT
# Wait until the service answers (at most ten seconds).
for _ in $(seq 50); do
  if (exec 3<>/dev/tcp/127.0.0.1/18930) 2>/dev/null; then break; fi
  sleep 0.2
done

KORVANE_HOME="$HOME_DIR" "$BIN/korvane-cli" gp-run --code sh000001 --type 最高价 --end-date 2024-09-19 "$@"
