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
# A compiler cache, when one is installed, makes rebuilds in other folders (a fresh clone) quick.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_CXX_COMPILER_LAUNCHER="${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}"
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANE_SANITIZE="$sanitize" >/dev/null
if [ ${#targets[@]} -eq 0 ]; then
  cmake --build "$dir" --parallel "$(nproc)"
else
  cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}"
fi
