#!/usr/bin/env bash
# Builds the programs, then compresses and restores a sample with each,
# printing the sizes and checking that every byte came back.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
bin=build/release
# Only what the demonstration runs: the tests are ./test.sh's.
echo "building ahuff, bytecoder, widecoder and condcoder in $bin/ ..."
cmake --preset release >/dev/null
cmake --build --preset release --target ahuff_program bytecoder widecoder condcoder >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A sample that every Debian machine has: the licence texts, else our sources.
if ls /usr/share/common-licenses/* >/dev/null 2>&1; then
  cat /usr/share/common-licenses/* > "$work/sample"
else
  cat README.md lib/*/*.cpp lib/*/*.hpp > "$work/sample"
fi
# condcoder learns from a condition file of the same family: here the
# sample's first 16 KB, with every byte value added so that none is dropped.
head -c 16384 "$work/sample" > "$work/condition"
for i in $(seq 0 255); do printf "\\$(printf '%03o' "$i")"; done >> "$work/condition"

size() { stat -c %s "$1"; }
check() {
  local name=$1
  if cmp -s "$work/sample" "$work/$name.back"; then ok=restored; else ok=DIFFERENT; fi
  printf '%-10s %10d -> %10d bytes (%5.1f%%)  %s\n' "$name" "$(size "$work/sample")" \
    "$(size "$work/$name.z")" "$(awk -v a="$(size "$work/$name.z")" -v b="$(size "$work/sample")" 'BEGIN{print 100*a/b}')" "$ok"
  [ "$ok" = restored ]
}

echo "compressing and restoring a sample of $(size "$work/sample") bytes with each program:"
"$bin/bytecoder" c "$work/sample" "$work/bytecoder.z"
"$bin/bytecoder" d "$work/bytecoder.z" "$work/bytecoder.back"
check bytecoder
"$bin/widecoder" c "$work/sample" "$work/widecoder.z"
"$bin/widecoder" d "$work/widecoder.z" "$work/widecoder.back"
check widecoder
"$bin/condcoder" c "$work/sample" "$work/condcoder.z" "$work/condition" >/dev/null
"$bin/condcoder" d "$work/condcoder.z" "$work/condcoder.back" "$work/condition" >/dev/null
check condcoder
"$bin/ahuff" -c "$work/sample" > "$work/ahuff.z"
"$bin/ahuff" -dc "$work/ahuff.z" > "$work/ahuff.back"
check ahuff
