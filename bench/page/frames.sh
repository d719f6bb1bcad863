#!/bin/sh
# Both frame benchmarks in one run, with the machine's core count and load before and after, so
# the figures can be read against what else the machine was doing. Run from the source folder:
# bench/page/frames.sh [seconds per measurement]
set -e
cd "$(dirname "$0")/../.."
echo "cores: $(nproc)"
echo "load before: $(uptime)"
node bench/page/chromium-frames.mjs "$@"
xvfb-run -a -s "-screen 0 1280x1400x24" bench/page/webkit-frames.py "$@"
echo "load after: $(uptime)"
