#!/usr/bin/env bash
# Speed of the three programs against the plain model on inputs of shapes
# that typical files do not have.
#
#   bench/shaped.sh [-b BINDIR] [-w WORKDIR] [-r ROUNDS] [-s BYTES] [-i INPUTS] [-p PROGRAMS] [-j JOBS] [-c]
#
# bench/shapes.cpp writes the inputs (bench/shapes.cpp list shows them):
# short patterns repeated, runs of one byte, bytes of a few values, counts
# that make the tree deep, random bytes, and streams for the decoders alone
# (names starting with s-): zero bytes, one byte value, a 1 bit every k
# bytes. Each program codes each input in both directions (a stream only
# in d, the other inputs in d from the program's own output), and so does
# bench/plain_model.cpp, the same codings written the straightforward way.
# Every output of a program must equal the plain model's byte for byte, and
# every round trip must give the input back.
#
# The table shows, per input, program and direction, how many times as fast
# as the plain model the program is (fastest of the rounds on both sides,
# interleaved as in compare.sh), then the worst of each column, then the
# times themselves.
#
#   -b BINDIR    folder with bytecoder, widecoder, condcoder (skips the build)
#   -w WORKDIR   inputs and scratch files (default: build-bench/shaped)
#   -r ROUNDS    rounds (default 3)
#   -s BYTES     size of each input (default 2000000)
#   -i INPUTS    comma-separated subset of the shapes
#   -p PROGRAMS  comma-separated subset of: bytecoder,widecoder,condcoder
#   -j JOBS      build jobs (default 4)
#   -c           count instructions (valgrind) instead of timing: one
#                round, and the ratios are the plain model's count over
#                the program's, start-up included; repeatable on a busy
#                machine (the figures in docs/performance.md: -c -s 500000)
#
# widecoder skips the random input (see below).
#
# condcoder's condition file is every byte value once followed by the first
# 64 KB of the input (every byte value alone for a stream), so its runs
# include a training pass the plain model makes too.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bindir=""
work=""
rounds=3
bytes=2000000
inputs=""
programs="bytecoder,widecoder,condcoder"
jobs=4
count=0
while getopts "b:w:r:s:i:p:j:ch" opt; do
  case $opt in
    b) bindir=$OPTARG ;;
    w) work=$OPTARG ;;
    r) rounds=$OPTARG ;;
    s) bytes=$OPTARG ;;
    i) inputs=$OPTARG ;;
    p) programs=$OPTARG ;;
    j) jobs=$OPTARG ;;
    c) count=1; rounds=1 ;;
    *) sed -n '2,38p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done

. "$here/common.sh"
[ "$count" = 0 ] || command -v valgrind >/dev/null || { echo "missing valgrind (apt-get install valgrind)" >&2; exit 1; }
bindir=$(programs_in "$bindir" "$jobs")
[ -n "$work" ] || work=$root/build-bench/shaped
mkdir -p "$work"
work=$(cd "$work" && pwd)
scratch=$(mktemp -d "$work/scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The generator and the plain model are rebuilt when their source is newer.
for tool in shapes plain_model; do
  if [ ! -x "$work/$tool" ] || [ "$here/$tool.cpp" -nt "$work/$tool" ]; then
    c++ -O2 -std=c++20 -Wall -Wextra -o "$work/$tool" "$here/$tool.cpp"
  fi
done
[ -n "$inputs" ] || inputs=$("$work/shapes" list | cut -f1 | paste -sd,)

all_bytes() { for i in $(seq 0 255); do printf "\\$(printf '%03o' "$i")"; done; }
for f in ${inputs//,/ }; do
  in=$work/$f.$bytes
  [ -s "$in" ] || "$work/shapes" "$f" "$bytes" > "$in"
  if [ ! -s "$in.cond" ]; then
    case $f in
      s-*) all_bytes > "$in.cond" ;;
      *) { all_bytes; head -c 65536 "$in"; } > "$in.cond" ;;
    esac
  fi
done

results=$scratch/results
: > "$results"

# timed INPUT PROGRAM SIDE DIR -- command...: runs the command once and
# records its wall time in microseconds (with -c, its instructions).
timed() {
  local f=$1 prog=$2 side=$3 dir=$4 t0 t1
  shift 5
  if [ "$count" = 1 ]; then
    valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null "$@" >/dev/null 2>"$scratch/vg.log"
    echo "$f $prog $side $dir $(grep 'I *refs' "$scratch/vg.log" | awk '{gsub(",", "", $NF); print $NF}')" >> "$results"
    return
  fi
  t0=${EPOCHREALTIME/./}
  "$@" >/dev/null
  t1=${EPOCHREALTIME/./}
  echo "$f $prog $side $dir $((t1 - t0))" >> "$results"
}

# run INPUT PROGRAM DIR IN OUT: the program, then the plain model, checked
# against each other.
run() {
  local f=$1 prog=$2 dir=$3 in=$4 out=$5 cond=$work/$1.$bytes.cond coding=${2%coder}
  local extra=()
  [ "$prog" = condcoder ] && extra=("$cond")
  timed "$f" "$prog" tuned "$dir" -- "$bindir/$prog" "$dir" "$in" "$out" "${extra[@]}"
  timed "$f" "$prog" plain "$dir" -- "$work/plain_model" "$coding" "$dir" "$in" "$out.plain" "${extra[@]}"
  cmp -s "$out" "$out.plain" || { echo "$prog $dir on $f: output differs from the plain model's" >&2; exit 1; }
}

read -r -a program_list <<< "${programs//,/ }"
for ((r = 0; r < rounds; ++r)); do
  for f in ${inputs//,/ }; do
    in=$work/$f.$bytes
    for ((i = 0; i < ${#program_list[@]}; ++i)); do
      prog=${program_list[(i + r) % ${#program_list[@]}]}
      z=$scratch/$f.$prog
      # The plain model finds a leader by walking its block, and random
      # pairs make blocks of tens of thousands of leaves: minutes per run,
      # and a ratio that tells nothing. The typical bench files cover it.
      [ "$f.$prog" = random.widecoder ] && continue
      case $f in
        s-*) run "$f" "$prog" d "$in" "$z.back" ;;
        *) run "$f" "$prog" c "$in" "$z"
           run "$f" "$prog" d "$z" "$z.back"
           cmp -s "$in" "$z.back" || { echo "$prog did not restore $f" >&2; exit 1; } ;;
      esac
      rm -f "$z" "$z.plain" "$z.back" "$z.back.plain"
    done
  done
  echo "round $((r + 1)) of $rounds done" >&2
done

if [ "$count" = 1 ]; then
  echo "instructions, inputs of $bytes bytes, start-up included"
else
  echo "$(machine), inputs of $bytes bytes, fastest of $rounds rounds"
fi
awk -v programs="$programs" -v count="$count" '
  {
    k = $1 SUBSEP $2 SUBSEP $3 SUBSEP $4
    if (!(k in best) || $5 < best[k]) best[k] = $5
    if (!(($1) in seen)) { seen[$1] = 1; order[++nf] = $1 }
  }
  # One cell: the ratio to the plain model (kept for the worst row), or
  # the two times in ms.
  function cell(f, p, d, times,    dir, kt, kp, r, col) {
    dir = d == 1 ? "c" : "d"
    kt = f SUBSEP prog[p] SUBSEP "tuned" SUBSEP dir; kp = f SUBSEP prog[p] SUBSEP "plain" SUBSEP dir
    if (!(kt in best)) return " - |"
    if (times) return sprintf(" %.0f / %.0f |", best[kt] / 1000, best[kp] / 1000)
    r = best[kp] / (best[kt] > 0 ? best[kt] : 1)
    col = p SUBSEP d
    if (!(col in worst) || r < worst[col]) { worst[col] = r; worst_at[col] = f }
    return sprintf(" %.2f |", r)
  }
  function table(title, times,    i, p, d, line) {
    print title; print head; print rule
    for (i = 1; i <= nf; i++) {
      line = "| " order[i] " |"
      for (p = 1; p <= np; p++) for (d = 1; d <= 2; d++) line = line cell(order[i], p, d, times)
      print line
    }
  }
  END {
    np = split(programs, prog, ",")
    head = "| input |"; rule = "|---|"
    for (p = 1; p <= np; p++) for (d = 1; d <= 2; d++) {
      head = head " " prog[p] " " (d == 1 ? "c" : "d") " |"; rule = rule "---:|"
    }
    table("Speed as a multiple of the plain model'"'"'s:", 0)
    line = "| **worst** |"
    for (p = 1; p <= np; p++) for (d = 1; d <= 2; d++) {
      col = p SUBSEP d
      line = line ((col in worst) ? sprintf(" **%.2f** %s |", worst[col], worst_at[col]) : " - |")
    }
    print line
    print ""
    table(count ? "Thousands of instructions, program / plain model:" : "Times in ms, program / plain model:", 1)
  }' "$results"
