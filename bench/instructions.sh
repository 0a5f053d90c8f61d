#!/usr/bin/env bash
# Instruction counts of the three programs, both directions, on the start of
# each bench file, and the streams compared with another build's.
#
#   bench/instructions.sh [-w CORPUS] [-s BYTES] [-j JOBS] BINDIR [BASE_BINDIR]
#
# Counts come from valgrind (cachegrind without its cache simulation), so
# they hold on a busy machine where timings do not: a change to the model is
# measured by them, and held within 2% of the build before it. With
# BASE_BINDIR, both builds are counted and the table shows the change; the
# compressed files of both (slices and whole files) must be identical, and
# every one must decompress to its input.
#
#   -w CORPUS   the files text, binary, headers, pcm and their .cond
#               (default build-bench/corpus, which bench/compare.sh makes)
#   -s BYTES    size of the slice counted (default 4000000)
#   -j JOBS     runs at once (default 6)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
corpus=$root/build-bench/corpus
slice=4000000
jobs=6
while getopts "w:s:j:h" opt; do
  case $opt in
    w) corpus=$OPTARG ;;
    s) slice=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
command -v valgrind >/dev/null || { echo "missing valgrind (apt-get install valgrind)" >&2; exit 1; }
files="text binary headers pcm"
for f in $files; do
  [ -s "$corpus/$f" ] && [ -s "$corpus/$f.cond" ] ||
    { echo "missing $corpus/$f or its .cond: run bench/compare.sh once (or give -w)" >&2; exit 1; }
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for f in $files; do head -c "$slice" "$corpus/$f" > "$scratch/$f.slice"; done

# One program on one file in one build: the slice's counts both ways, and
# the whole file's stream, each checked to come back.
count() {
  local tag=$1 bin=$2 p=$3 f=$4 out=$scratch/$1 cond=()
  [ "$p" = condcoder ] && cond=("$corpus/$f.cond")
  local vg=(valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null)
  "${vg[@]}" "$bin/$p" c "$scratch/$f.slice" "$out/$p.$f.slice.z" "${cond[@]}" >/dev/null 2>"$out/$p.$f.c.log"
  "${vg[@]}" "$bin/$p" d "$out/$p.$f.slice.z" "$out/$p.$f.slice.back" "${cond[@]}" >/dev/null 2>"$out/$p.$f.d.log"
  cmp -s "$scratch/$f.slice" "$out/$p.$f.slice.back" || echo "$tag: $p does not restore the slice of $f" >&2
  "$bin/$p" c "$corpus/$f" "$out/$p.$f.z" "${cond[@]}" >/dev/null
  "$bin/$p" d "$out/$p.$f.z" "$out/$p.$f.back" "${cond[@]}" >/dev/null
  cmp -s "$corpus/$f" "$out/$p.$f.back" || echo "$tag: $p does not restore $f" >&2
  rm -f "$out/$p.$f.back" "$out/$p.$f.slice.back"
}
export -f count
export scratch corpus

tags=(new)
bins=("$(cd "$1" && pwd)")
if [ $# -ge 2 ]; then tags+=(base); bins+=("$(cd "$2" && pwd)"); fi
for i in "${!tags[@]}"; do
  mkdir -p "$scratch/${tags[$i]}"
  for p in bytecoder widecoder condcoder; do
    for f in $files; do echo "${tags[$i]} ${bins[$i]} $p $f"; done
  done
done | xargs -P "$jobs" -L 1 bash -c 'count "$@"' _

refs() { grep 'I *refs' "$1" | awk '{gsub(",", "", $NF); print $NF}'; }
printf '| file | program | direction | %s |\n' "$([ ${#tags[@]} -eq 2 ] && echo 'before | after | change' || echo 'instructions')"
printf '|---|---|---|%s\n' "$([ ${#tags[@]} -eq 2 ] && echo '---:|---:|---:|' || echo '---:|')"
for f in $files; do
  for p in bytecoder widecoder condcoder; do
    for d in c d; do
      dir=$([ $d = c ] && echo compress || echo decompress)
      n=$(refs "$scratch/new/$p.$f.$d.log")
      if [ ${#tags[@]} -eq 2 ]; then
        b=$(refs "$scratch/base/$p.$f.$d.log")
        printf '| %s | %s | %s | %s | %s | %s |\n' "$f" "$p" "$dir" "$b" "$n" \
          "$(awk -v a="$b" -v b="$n" 'BEGIN { printf "%+.2f%%", 100 * (b - a) / a }')"
      else
        printf '| %s | %s | %s | %s |\n' "$f" "$p" "$dir" "$n"
      fi
    done
  done
done
if [ ${#tags[@]} -eq 2 ]; then
  differ=0
  for z in "$scratch"/base/*.z; do
    cmp -s "$z" "$scratch/new/$(basename "$z")" || { echo "streams differ: $(basename "$z")"; differ=1; }
  done
  [ $differ = 0 ] && echo "every stream identical to the base build's ($(ls "$scratch"/base/*.z | wc -l) files)"
  exit $differ
fi
