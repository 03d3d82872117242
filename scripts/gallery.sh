#!/usr/bin/env bash
# Screenshots of the windows on demo data, drawn by a real X server (Xvfb), as the user guide shows them:
# the dashboard (filled, its readout, page 2, empty), the cloud account window, the about box, the
# smart selection (also sorted by the lead over the better rule) and its evaluation report, the forecast
# list, adding entries, a training in progress, a forecast in each layout and one whose model is not ahead
# of the close rule, the record of how the forecasts fared (预测战绩), the evaluation list, adding stocks
# for evaluation, an evaluation in progress and stopped, and the end of an evaluation batch and of a
# batch add. Every window keeps the size it has on a 1366×768 screen.
#   scripts/gallery.sh [OUTDIR]   (default: build/gallery)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/gallery}"
bash scripts/install-deps.sh
bash scripts/build.sh korvane-gallery
mkdir -p "$out"
xvfb-run -a -s "-screen 0 1600x1000x24" build/bin/korvane-gallery "$out"
