#!/usr/bin/env bash
# Installs what is missing, builds Korvane and starts it on its bundled data: the local K-line service
# (korvane-kline) serves the bundled bars, the local cloud report service (korvane-cloud) keeps the
# shared forecasts, and the application (korvane) opens its main window. The database file and
# korvane.ini are created on first start. Both services stop when the window closes.
# On a first start (no database file yet) it fills the forecast list for the bundled securities through
# `korvane-cli train --add` and `korvane-cli forecast`, so the dashboard opens on real forecasts.
# Without a display, it says so and trains and forecasts one bundled security through the same commands
# instead; extra arguments then go to `korvane-cli train` (for example --seed 7).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh korvane korvane-cli korvane-kline korvane-cloud kline-store

BIN=build/bin
HOME_DIR="${KORVANE_HOME:-$PWD/$BIN}"
if [ ! -d "$HOME_DIR" ]; then
  mkdir -p "$HOME_DIR" || { echo "KORVANE_HOME ($HOME_DIR) does not exist and cannot be created" >&2; exit 1; }
  echo "Created the data folder $HOME_DIR (KORVANE_HOME)"
fi
export KORVANE_HOME="$HOME_DIR"

PIDS=()
stop_services() { for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_services EXIT

# The port of a local service: from its setting in korvane.ini when that names this machine with a port
# (http://127.0.0.1:PORT or http://localhost:PORT), else the default.
service_port() {
  local key=$1 default=$2 value=""
  if [ -f "$HOME_DIR/korvane.ini" ]; then
    value=$(sed -n "s/^[[:space:]]*$key[[:space:]]*=[[:space:]]*//p" "$HOME_DIR/korvane.ini" | tail -n 1 | tr -d '"\r')
  fi
  if [[ "$value" =~ ^https?://(127\.[0-9.]+|localhost):([0-9]+)/?$ ]]; then
    echo "${BASH_REMATCH[2]}"
  else
    echo "$default"
  fi
}

# The inodes of the sockets listening on a TCP port, on any address.
listening_inodes() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v port=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == port { print $10 }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# Whether process $1 holds the socket listening on port $2.
listens_on() {
  local inode
  for inode in $(listening_inodes "$2"); do
    if find "/proc/$1/fd" -lname "socket:\[$inode\]" 2>/dev/null | grep -q .; then return 0; fi
  done
  return 1
}

# Waits (at most ten seconds) until the service just started as process $1 is the one listening on port
# $2; stops the script when it ended instead or another program holds the port. $3 names the service and
# $4 the setting of korvane.ini that moves its port.
wait_for_service() {
  local pid=$1 port=$2 name=$3 setting=$4
  for _ in $(seq 50); do
    if listens_on "$pid" "$port"; then return 0; fi
    if ! kill -0 "$pid" 2>/dev/null; then
      local status=0
      wait "$pid" || status=$?
      if [ -n "$(listening_inodes "$port")" ]; then
        echo "run: port $port is already taken by another program (or another copy of $name), so $name" \
          "could not start. Stop that program, or move $name to a free port with the setting $setting in" \
          "$HOME_DIR/korvane.ini (for example $setting=http://127.0.0.1:$((port + 100)); see README)." >&2
      else
        echo "run: $name ended at once (exit status $status); see its message above." >&2
      fi
      exit 1
    fi
    sleep 0.2
  done
  echo "run: $name (process $pid) is not listening on port $port after ten seconds." >&2
  exit 1
}

KLINE_PORT=$(service_port KlineBase 18930)
CLOUD_PORT=$(service_port ServiceBase 18931)

"$BIN/korvane-kline" serve --store build/kline-store --port "$KLINE_PORT" &
PIDS+=($!)
wait_for_service "$!" "$KLINE_PORT" korvane-kline KlineBase

# The local cloud service lets the application register itself on its first start.
"$BIN/korvane-cloud" serve --store "$HOME_DIR/korvane-cloud.db" --port "$CLOUD_PORT" --open-registration &
PIDS+=($!)
wait_for_service "$!" "$CLOUD_PORT" korvane-cloud ServiceBase

# The training end date of a bundled security: the trading day ten days before its last bar, so that the
# forecast checks ten days and still forecasts the next one.
train_end_date() {
  tail -n 11 "data/kline/$1.csv" | head -n 1 | cut -d, -f1
}

# Trains and forecasts one entry (adding it first); a line of progress on the terminal, the details in
# the log. A failed upload (status 3) leaves the stored forecast, so it does not stop the start.
train_and_forecast() {
  local code=$1 type=$2 log=$3 end status=0
  shift 3
  end=$(train_end_date "$code")
  "$BIN/korvane-cli" train --code "$code" --type "$type" --end-date "$end" --add "$@" >>"$log" 2>&1 || status=$?
  if [ "$status" -eq 0 ]; then
    "$BIN/korvane-cli" forecast --code "$code" --type "$type" --end-date "$end" >>"$log" 2>&1 || status=$?
  fi
  local accuracy
  accuracy=$(sed -n 's/^accuracy: //p' "$log" | tail -n 1)
  case "$status" in
    0) echo "run: $code $type (training ends $end): forecast accuracy $accuracy" ;;
    3) echo "run: $code $type (training ends $end): forecast stored, but the upload failed (see $log)" ;;
    *) echo "run: $code $type (training ends $end) failed (status $status); see $log" >&2; return 1 ;;
  esac
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display (DISPLAY and WAYLAND_DISPLAY are not set): the windows cannot open." >&2
  echo "run: training and forecasting the Shanghai Composite through korvane-cli instead." >&2
  if [ ! -f "$HOME_DIR/ReduzUrevazu.dll" ]; then "$BIN/korvane-cli" db init; fi
  end=$(train_end_date sh000001)
  "$BIN/korvane-cli" train --code sh000001 --type 最高价 --end-date "$end" --add "$@"
  status=0
  "$BIN/korvane-cli" forecast --code sh000001 --type 最高价 --end-date "$end" || status=$?
  # 3: the forecast is stored, only its upload failed.
  if [ "$status" -ne 0 ] && [ "$status" -ne 3 ]; then exit "$status"; fi
  exit 0
fi

# A first start: the database is made here and the forecast list filled for the bundled securities, both
# price types; a later start leaves the user's list alone.
if [ ! -f "$HOME_DIR/ReduzUrevazu.dll" ]; then
  "$BIN/korvane-cli" db init >/dev/null
  fill_log="$HOME_DIR/first-forecasts.log"
  : >"$fill_log"
  echo "run: first start: training and forecasting the bundled securities (details in $fill_log)"
  for file in data/kline/*.csv; do
    code=$(basename "$file" .csv)
    for type in 最高价 最低价; do
      train_and_forecast "$code" "$type" "$fill_log" || true
    done
  done
fi

"$BIN/korvane"
