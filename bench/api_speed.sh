#!/usr/bin/env bash
# Speed of the C interface against the C++ one, and of the Python module
# against the programs, on the corpus of bench/compare.sh.
#
#   bench/api_speed.sh [-r ROUNDS] [-f FILES]
#
# Builds build-bench/ (Release, with the benchmarks and the Python module),
# makes the corpus there as compare.sh does, then prints two tables:
# bench/api_bench.cpp (each file with bytes, wide and conditioned codings,
# through C++ calls, C one-shot calls and C streams) and
# bench/python_bench.py (the module on the 20 MB text file, and the
# programs on the same file). Fastest of ROUNDS interleaved rounds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rounds=3
files="text,binary,headers,pcm"
while getopts "r:f:h" opt; do
  case $opt in
    r) rounds=$OPTARG ;;
    f) files=$OPTARG ;;
    *) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
  esac
done
# shellcheck source=bench/common.sh
. "$here/common.sh"
build=$(programs_in "" 6 bytecoder widecoder condcoder ahuff_api_bench ahuff_python)
corpus=$build/corpus
"$here/compare.sh" -r 0 -b "$build" -w "$corpus" -f "$files" -t bytecoder >/dev/null
args=()
for f in ${files//,/ }; do args+=("$corpus/$f:$corpus/$f.cond"); done
"$build/bench/ahuff_api_bench" -r "$rounds" "${args[@]}"
echo
/usr/bin/python3 "$here/python_bench.py" -r "$rounds" "$build" "$corpus/text" "$corpus/text.cond"
