#!/usr/bin/env bash
# Installs what is missing, builds Korvane and starts it on its bundled data.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec build/src/cli/korvane-cli gp-run --csv data/kline/sh000001.csv --type 最高价 --end-date 2024-09-19 "$@"
