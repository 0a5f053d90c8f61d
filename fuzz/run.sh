#!/usr/bin/env bash
# Fuzzes one target for a given time.
#
#   fuzz/run.sh <target> <seconds> [libFuzzer options...]
#
# Builds the libFuzzer targets first (clang, ASan+UBSan) in $BUILD (default
# build/fuzz). The working corpus grows in $BUILD/fuzz/work/<target>,
# starting from the generated seeds; inputs that break a target land in
# $BUILD/fuzz/findings/. Targets: byte_decode byte_roundtrip wide_decode
# wide_roundtrip cond_decode cond_roundtrip frame_decode bitstream.
set -euo pipefail
if [ $# -lt 2 ]; then
  sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
target=$1 seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build/fuzz}
"$root/scripts/deps.sh" fuzz
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DAHUFF_FUZZ=ON -DAHUFF_TESTS=OFF >/dev/null
fi
# Several runs may start at once: one build at a time, and its output only
# when it fails.
mkdir -p "$build/fuzz"
if ! flock "$build/fuzz/.build-lock" cmake --build "$build" --target "fuzz_$target" >"$build/fuzz/.build-$target.log" 2>&1; then
  cat "$build/fuzz/.build-$target.log" >&2
  exit 1
fi
work=$build/fuzz/work/$target
findings=$build/fuzz/findings
mkdir -p "$work" "$findings"
cd "$build/fuzz"
exec "./fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$findings/$target-" "$@" "$work" "corpus/$target"
