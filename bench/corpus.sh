# The benchmark corpus, made from what Debian installs; sourced by
# bench/compare.sh and bench/frame.sh. open_work sets up $work (default
# build-bench/corpus under $root) and a $scratch folder in it, removed at
# exit; make_corpus fills $work with text, binary, headers and pcm (and a
# condition and a training file for each of $files); it needs $here (this
# folder).

size_of() { stat -L -c %s "$1"; }  # the file a link names, for a corpus of links

open_work() {
  [ -n "$work" ] || work=$root/build-bench/corpus
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  scratch=$(mktemp -d "$work/scratch.XXXXXX")  # runs may share the corpus
  trap 'rm -rf "$scratch"' EXIT
}

# Writes the first $2 bytes of what the command prints to $1; the command
# is cut off by head, so its failure from a closed pipe is expected.
take() {
  local out=$1 bytes=$2
  shift 2
  { "$@" || true; } 2>/dev/null | head -c "$bytes" > "$out.tmp" || true
  mv "$out.tmp" "$out"
  [ "$(size_of "$out")" -eq "$bytes" ] || echo "note: $(basename "$out") holds only $(size_of "$out") bytes" >&2
}

man_pages() {
  find /usr/share/man/man1 /usr/share/man/man3 -type f -name '*.gz' -print0 2>/dev/null |
    LC_ALL=C sort -z | xargs -0 zcat -f
}
big_library() {
  local lib
  lib=$(ls -S /usr/lib/x86_64-linux-gnu/libLLVM*.so* /usr/lib/*/libLLVM*.so* /usr/lib/llvm-*/lib/libLLVM*.so* 2>/dev/null | head -n 1 || true)
  [ -n "$lib" ] || lib=$(find /usr/lib -name '*.so*' -type f -printf '%s %p\n' 2>/dev/null | sort -rn | head -n 1 | cut -d' ' -f2-)
  cat "$lib"
}
headers() {
  { find /usr/include/c++ -type f -print0 2>/dev/null | LC_ALL=C sort -z
    find /usr/include -path /usr/include/c++ -prune -o -type f -print0 2>/dev/null | LC_ALL=C sort -z; } |
    xargs -0 cat
}
all_bytes() { for i in $(seq 0 255); do printf "\\$(printf '%03o' "$i")"; done; }

make_corpus() {
  [ -s "$work/text" ] || take "$work/text" 20000000 man_pages
  [ -s "$work/binary" ] || take "$work/binary" 20000000 big_library
  [ -s "$work/headers" ] || take "$work/headers" 12000000 headers
  if [ ! -s "$work/pcm" ]; then
    c++ -O2 -std=c++20 -o "$work/pcm_gen" "$here/pcm_gen.cpp"
    "$work/pcm_gen" 20000000 > "$work/pcm"
  fi
  local f
  for f in ${files//,/ }; do
    [ -s "$work/$f.cond" ] || { all_bytes; head -c 1000000 "$work/$f"; } > "$work/$f.cond"
    [ -s "$work/$f.train" ] || { all_bytes; cat "$work/$f"; } > "$work/$f.train"
  done
  : > "$work/empty"
}

