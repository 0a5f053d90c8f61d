#!/usr/bin/env bash
# Speed and size of the three programs next to the usual compressors.
#
#   bench/compare.sh [-b BINDIR] [-w WORKDIR] [-r ROUNDS] [-f FILES] [-t TOOLS] [-j JOBS]
#
# Builds the programs (Release, into build-bench/) unless -b names a folder
# that holds them already, builds a corpus from what Debian installs, codes
# every file with every tool in both directions, checks that each one comes
# back, and prints one table: speed in MB/s of uncompressed data, speed as
# a multiple of gzip's and bzip2's, compressed size and peak resident memory.
#
# The runs are interleaved: every round codes every file with every tool
# (in an order that shifts from round to round), and the table shows the
# fastest of the rounds. On a machine shared with other work the load then
# falls on all tools alike, and the fastest round of each is the one least
# slowed, so the ratios hold even when the plain MB/s do not. More rounds
# (-r 5) steady them further.
#
#   -b BINDIR   folder with bytecoder, widecoder, condcoder (skips the build)
#   -w WORKDIR  corpus and scratch files (default: build-bench/corpus)
#   -r ROUNDS   rounds (default 3)
#   -f FILES    comma-separated subset of: text,binary,headers,pcm
#   -t TOOLS    comma-separated subset of: bytecoder,widecoder,condcoder,gzip,bzip2,xz,zstd
#   -j JOBS     build jobs (default 4)
#
# Corpus: text is 20 MB of man pages (man1 and man3, uncompressed, sorted
# by name), binary the first 20 MB of the largest libLLVM, headers 12 MB of
# the C++ standard headers and then the rest of /usr/include, pcm 20 MB of
# 16-bit samples from bench/pcm_gen.cpp. condcoder trains on every byte
# value followed by the first 1 MB of the file it codes; its "train" row is
# the training alone, on every byte value and then the whole file, with an
# empty input (its peak memory shows that a long condition costs none).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bindir=""
work=""
rounds=3
files="text,binary,headers,pcm"
tools="bytecoder,widecoder,condcoder,gzip,bzip2,xz,zstd"
jobs=4
while getopts "b:w:r:f:t:j:h" opt; do
  case $opt in
    b) bindir=$OPTARG ;;
    w) work=$OPTARG ;;
    r) rounds=$OPTARG ;;
    f) files=$OPTARG ;;
    t) tools=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) sed -n '2,30p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done

for t in gzip bzip2 xz zstd; do
  command -v $t >/dev/null || { echo "missing $t: scripts/deps.sh bench installs it" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time: scripts/deps.sh bench installs it" >&2; exit 1; }

. "$here/common.sh"
bindir=$(programs_in "$bindir" "$jobs")
# shellcheck source=bench/corpus.sh
. "$here/corpus.sh"
open_work

# ---- runs ----------------------------------------------------------------------

results=$scratch/results

# timed LABEL FILE DIRECTION OUTPUT -- command...: runs the command once and
# records wall time (ns), peak memory (KB) and the output's size.
timed() {
  local file=$1 tool=$2 dir=$3 out=$4
  shift 5
  local t0 t1 kb
  t0=$(date +%s%N)
  /usr/bin/time -f %M -o "$scratch/mem" "$@"
  t1=$(date +%s%N)
  kb=$(tail -n 1 "$scratch/mem")
  echo "$file $tool $dir $((t1 - t0)) $kb $(size_of "$out")" >> "$results"
}

# One tool on one file, both directions, checked.
code_with() {
  local tool=$1 f=$2
  local in=$work/$f z=$scratch/$f.$tool back=$scratch/$f.$tool.back
  case $tool in
    bytecoder | widecoder)
      timed "$f" "$tool" c "$z" -- "$bindir/$tool" c "$in" "$z"
      timed "$f" "$tool" d "$back" -- "$bindir/$tool" d "$z" "$back" ;;
    condcoder)
      timed "$f" "$tool" c "$z" -- sh -c '"$1" c "$2" "$3" "$4" >/dev/null' - "$bindir/condcoder" "$in" "$z" "$work/$f.cond"
      timed "$f" "$tool" d "$back" -- sh -c '"$1" d "$2" "$3" "$4" >/dev/null' - "$bindir/condcoder" "$z" "$back" "$work/$f.cond"
      timed "$f" condcoder-train c "$scratch/trained" -- sh -c '"$1" c "$2" "$3" "$4" >/dev/null' - \
        "$bindir/condcoder" "$work/empty" "$scratch/trained" "$work/$f.train" ;;
    gzip) timed "$f" gzip c "$z" -- sh -c 'gzip -6 -c < "$1" > "$2"' - "$in" "$z"
          timed "$f" gzip d "$back" -- sh -c 'gzip -d -c < "$1" > "$2"' - "$z" "$back" ;;
    bzip2) timed "$f" bzip2 c "$z" -- sh -c 'bzip2 -9 -c < "$1" > "$2"' - "$in" "$z"
           timed "$f" bzip2 d "$back" -- sh -c 'bzip2 -d -c < "$1" > "$2"' - "$z" "$back" ;;
    xz) timed "$f" xz c "$z" -- sh -c 'xz -6 -T1 -c < "$1" > "$2"' - "$in" "$z"
        timed "$f" xz d "$back" -- sh -c 'xz -d -T1 -c < "$1" > "$2"' - "$z" "$back" ;;
    zstd) timed "$f" zstd c "$z" -- sh -c 'zstd -3 -q -T1 -c < "$1" > "$2"' - "$in" "$z"
          timed "$f" zstd d "$back" -- sh -c 'zstd -d -q -c < "$1" > "$2"' - "$z" "$back" ;;
    *) echo "unknown tool $tool" >&2; exit 2 ;;
  esac
  cmp -s "$in" "$back" || { echo "$tool did not restore $f" >&2; exit 1; }
  rm -f "$z" "$back"
}

make_corpus
read -r -a tool_list <<< "${tools//,/ }"
: > "$results"
for ((r = 0; r < rounds; ++r)); do
  for f in ${files//,/ }; do
    for ((i = 0; i < ${#tool_list[@]}; ++i)); do
      code_with "${tool_list[(i + r) % ${#tool_list[@]}]}" "$f"
    done
  done
  echo "round $((r + 1)) of $rounds done" >&2
done

# ---- table -------------------------------------------------------------------

sizes=$scratch/sizes
for f in ${files//,/ }; do echo "$f $(size_of "$work/$f") $(size_of "$work/$f.train")"; done > "$sizes"

echo "$(machine), fastest of $rounds rounds"
awk -v rounds="$rounds" '
  FNR == NR { bytes[$1] = $2; train[$1] = $3; next }
  {
    k = $1 SUBSEP $2 SUBSEP $3
    n[k]++; t[k, n[k]] = $4
    if ($5 > mem[k]) mem[k] = $5
    out[k] = $6
    if (!(($1) in seen_f)) { seen_f[$1] = 1; order_f[++nf] = $1 }
    if (!(($2) in seen_t)) { seen_t[$2] = 1; order_t[++nt] = $2 }
  }
  # The fastest round: other work on the machine only ever slows a run
  # down, so the fastest is the closest to the speed of the tool itself, and it
  # moves far less from run to run than the median on a shared machine.
  function fastest(k,    i, m) {
    m = t[k, 1]
    for (i = 2; i <= n[k]; i++) if (t[k, i] < m) m = t[k, i]
    return m
  }
  function speed(f, tool, dir,    k, b) {
    k = f SUBSEP tool SUBSEP dir
    if (!(k in n)) return 0
    b = (tool == "condcoder-train") ? train[f] : bytes[f]
    return b / 1e6 / (fastest(k) / 1e9)
  }
  function ratio(a, b) { return (a > 0 && b > 0) ? sprintf("%.2f", a / b) : "-" }
  function mbs(a) { return a > 0 ? sprintf("%.1f", a) : "-" }
  BEGIN {
    label["gzip"] = "gzip -6 / -d"; label["bzip2"] = "bzip2 -9 / -d"
    label["xz"] = "xz -6 / -d"; label["zstd"] = "zstd -3 / -d"
    label["condcoder-train"] = "condcoder training"
  }
  END {
    print "| file | program | size | comp MB/s | dec MB/s | comp/gzip-6 | dec/gzip-6 | dec/gzip-d | dec/bzip2-d | comp peak KB | dec peak KB |"
    print "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
    for (i = 1; i <= nf; i++) {
      f = order_f[i]
      gz6 = speed(f, "gzip", "c"); gzd = speed(f, "gzip", "d"); bzd = speed(f, "bzip2", "d")
      for (j = 1; j <= nt; j++) {
        tool = order_t[j]
        kc = f SUBSEP tool SUBSEP "c"; kd = f SUBSEP tool SUBSEP "d"
        if (!(kc in n)) continue
        c = speed(f, tool, "c"); d = speed(f, tool, "d")
        name = (tool in label) ? label[tool] : tool
        if (tool == "condcoder-train")
          size = sprintf("%.1f MB condition", train[f] / 1e6)
        else
          size = sprintf("%d (%.1f%%)", out[kc], 100 * out[kc] / bytes[f])
        printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", \
          f " " sprintf("%.0f MB", bytes[f] / 1e6), name, size, mbs(c), mbs(d), ratio(c, gz6), ratio(d, gz6), \
          ratio(d, gzd), ratio(d, bzd), mem[kc], (kd in mem) ? mem[kd] : "-"
      }
    }
  }' "$sizes" "$results"
