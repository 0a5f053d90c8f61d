#!/usr/bin/env bash
# What the .ahz frame costs next to the bare stream, and how ahuff -T
# scales with files coded side by side.
#
#   bench/frame.sh [-b BINDIR] [-w WORKDIR] [-r ROUNDS] [-f FILES] [-c CODINGS] [-s] [-S]
#
#   -b BINDIR   folder with ahuff (skips the build into build-bench/)
#   -w WORKDIR  corpus and scratch files (default: build-bench/corpus)
#   -r ROUNDS   rounds; each run's fastest round is shown (default 3)
#   -f FILES    comma-separated subset of: text,binary,headers,pcm
#   -c CODINGS  comma-separated subset of: bytes,wide
#   -s          only the frame's cost
#   -S          only the scaling
#
# The frame's cost: the library's bare coding against the framed one (the
# one difference the frame: chunking, the XXH3 checksum on both sides, the
# header and trailer), in memory, in both directions, on the corpus of
# bench/compare.sh (bench/frame_cost.cpp). Rounds are interleaved and the
# fastest of each is taken, in thread CPU time, so that other work on a
# busy machine does not count.
#
# Scaling: eight files of 20 MB (copies of the text file, each under its
# own name) compressed and restored with -T 1 and with -T 8, wall time and
# peak memory of the whole process.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bindir=""
work=""
rounds=3
files="text,binary,headers,pcm"
codings="bytes,wide"
cost=1
scaling=1
while getopts "b:w:r:f:c:sSh" opt; do
  case $opt in
    b) bindir=$OPTARG ;;
    w) work=$OPTARG ;;
    r) rounds=$OPTARG ;;
    f) files=$OPTARG ;;
    c) codings=$OPTARG ;;
    s) scaling=0 ;;
    S) cost=0 ;;
    *) sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time: scripts/deps.sh bench installs it" >&2; exit 1; }

# shellcheck source=bench/common.sh
. "$here/common.sh"
bindir=$(programs_in "$bindir" 4 ahuff_program ahuff_frame_cost)
ahuff=$bindir/ahuff
frame_cost=$bindir/bench/ahuff_frame_cost
# shellcheck source=bench/corpus.sh
. "$here/corpus.sh"
open_work
make_corpus

# Runs a command with its wall time in ns (and peak KB) appended to $scratch/times.
timed() {
  local key=$1
  shift
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f %M -o "$scratch/mem" "$@"
  t1=$(date +%s%N)
  echo "$key $((t1 - t0)) $(tail -n 1 "$scratch/mem")" >> "$scratch/times"
}
fastest() { awk -v k="$1" '$1 == k && (best == "" || $2 < best) { best = $2 } END { print best }' "$scratch/times"; }
peak() { awk -v k="$1" '$1 == k && $3 > m { m = $3 } END { print m }' "$scratch/times"; }
mbs() { awk -v b="$1" -v ns="$2" 'BEGIN { printf "%.1f", b / (ns / 1e9) / 1e6 }'; }

if [ "$cost" = 1 ]; then
  echo "The frame against the bare stream (fastest of $rounds rounds in CPU time, MB/s of uncompressed data):"
  echo
  echo "| file | coding | bare size | frame size | extra bytes | comp bare | comp frame | comp cost | dec bare | dec frame | dec cost |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  for c in ${codings//,/ }; do
    flag=""
    [ "$c" = wide ] && flag=--wide
    for f in ${files//,/ }; do
      "$frame_cost" -r "$rounds" $flag "$work/$f" | while read -r name coding rs zs rc zc cc rd zd dc; do
        printf '| %s %d MB | %s | %d | %d | %d | %s | %s | %s%% | %s | %s | %s%% |\n' "$f" $(($(size_of "$name") / 1000000)) \
          "$coding" "$rs" "$zs" $((zs - rs)) "$rc" "$zc" "$cc" "$rd" "$zd" "$dc"
      done
    done
  done
  echo
fi

if [ "$scaling" = 1 ]; then
  : > "$scratch/times"
  mkdir -p "$scratch/eight"
  for i in 1 2 3 4 5 6 7 8; do head -c 20000000 "$work/text" > "$scratch/eight/file$i"; done
  total=$((8 * 20000000))
  for ((r = 1; r <= rounds; r++)); do
    for t in 1 8; do
      timed "c.$t" "$ahuff" -qf -T "$t" "$scratch"/eight/file?
      timed "d.$t" "$ahuff" -dqf -T "$t" "$scratch"/eight/file?.ahz
    done
  done
  for i in 1 2 3 4 5 6 7 8; do head -c 20000000 "$work/text" | cmp -s - "$scratch/eight/file$i" ||
    { echo "file$i: not restored" >&2; exit 1; }; done
  echo "Eight files of 20 MB, -T 1 against -T 8 ($(nproc) cores; fastest of $rounds rounds):"
  echo
  echo "| direction | -T 1 s | -T 8 s | speed-up | -T 1 peak KB | -T 8 peak KB |"
  echo "|---|---:|---:|---:|---:|---:|"
  for d in c d; do
    one=$(fastest "$d.1") eight=$(fastest "$d.8")
    printf '| %s | %.2f | %.2f | %.2fx | %s | %s |\n' "$([ $d = c ] && echo compress || echo decompress)" \
      "$(awk -v n="$one" 'BEGIN { print n / 1e9 }')" "$(awk -v n="$eight" 'BEGIN { print n / 1e9 }')" \
      "$(awk -v a="$one" -v b="$eight" 'BEGIN { print a / b }')" "$(peak "$d.1")" "$(peak "$d.8")"
  done
  echo "($total bytes in all)"
fi
