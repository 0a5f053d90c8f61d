#!/usr/bin/env bash
# A few runs of each program under Valgrind's memcheck: compressing and
# decompressing a sample (the round trip must hold), a decompression of
# arbitrary bytes, and a run into a full disk. Any memory error or leak
# makes Valgrind end the run with status 99, and the test fail.
#
#   valgrind_test.sh <bytecoder> <widecoder> <condcoder>
set -euo pipefail
bytecoder=$1 widecoder=$2 condcoder=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
vg() { valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect "$@"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

# A sample of text and bytes, and a condition that has every byte value.
{ for i in $(seq 1 200); do echo "line $i: the quick brown fox jumps over the lazy dog"; done; head -c 3000 /dev/urandom; } > "$work/in"
{ head -c 2000 "$work/in"; for i in $(seq 0 255); do printf "\\$(printf '%03o' "$i")"; done; } > "$work/cond"
head -c 5000 /dev/urandom > "$work/noise"

check() {  # name, compress args..., -- decompress args...
  local name=$1
  shift
  local c=() d=()
  while [ "$1" != -- ]; do c+=("$1"); shift; done
  shift
  d=("$@")
  vg "${c[@]}" >/dev/null || fail "$name: compressing"
  vg "${d[@]}" >/dev/null || fail "$name: decompressing"
  cmp -s "$work/in" "$work/$name.back" || fail "$name: round trip"
  echo "ok $name"
}
check bytecoder "$bytecoder" c "$work/in" "$work/bytecoder.z" -- "$bytecoder" d "$work/bytecoder.z" "$work/bytecoder.back"
check widecoder "$widecoder" c "$work/in" "$work/widecoder.z" -- "$widecoder" d "$work/widecoder.z" "$work/widecoder.back"
check condcoder "$condcoder" c "$work/in" "$work/condcoder.z" "$work/cond" -- \
  "$condcoder" d "$work/condcoder.z" "$work/condcoder.back" "$work/cond"

# Any bytes decode; a full disk is a failure (status 1), not a memory error.
vg "$bytecoder" d "$work/noise" "$work/out" || fail "bytecoder: arbitrary bytes"
vg "$widecoder" d300 <"$work/noise" >"$work/out" || fail "widecoder: arbitrary bytes"
vg "$condcoder" d "$work/noise" "$work/out" "$work/cond" >/dev/null || fail "condcoder: arbitrary bytes"
full() {  # program, mode, input
  local status=0
  vg "$1" "$2" "$3" /dev/full 2>/dev/null || status=$?
  [ "$status" -eq 1 ] || fail "$1 $2 into a full disk: status $status"
}
full "$bytecoder" c "$work/in"
full "$widecoder" d "$work/noise"
echo "ok arbitrary bytes and full disk"
