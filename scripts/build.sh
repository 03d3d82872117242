#!/usr/bin/env bash
# Configures and builds Korvane (Release, Ninja).
#   scripts/build.sh [--dir DIR] [--sanitize address|thread] [TARGET...]
# Without targets everything is built (programs, tests, benchmarks); with targets only those and
# what they need. --dir chooses the build folder (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
sanitize=""
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="$2"; shift 2 ;;
    --sanitize) sanitize="$2"; shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_SANITIZE="$sanitize" >/dev/null
if [ ${#targets[@]} -eq 0 ]; then
  cmake --build "$dir" --parallel "$(nproc)"
else
  cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}"
fi
