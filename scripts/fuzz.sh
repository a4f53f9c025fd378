#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target ...]
# (targets by name, as settings_text_fuzz; all when none is named)
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRUZ_BUILD_FUZZ=ON -DRUZ_BUILD_TESTS=OFF -DRUZ_BUILD_GUI=OFF > /dev/null
cmake --build build/fuzz -j "${JOBS:-$(nproc)}"
for f in build/fuzz/fuzz/*_fuzz; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  corpus=fuzz/corpus/${name%_fuzz}
  mkdir -p build/fuzz/corpus/$name
  echo "== $name for ${secs}s"
  "$f" -max_total_time="$secs" -print_final_stats=0 build/fuzz/corpus/$name $( [ -d "$corpus" ] && echo "$corpus" )
done
