# Shared by the bench scripts (sourced, not run).

# programs_in BINDIR JOBS [TARGET...]: the folder that holds the programs
# (bytecoder, widecoder and condcoder, or the targets named), as an
# absolute path; with BINDIR empty, a Release build of them in build-bench/
# first (with the bench targets when any are named).
programs_in() {
  local bindir=$1 jobs=$2 root
  shift 2
  local targets=("$@")
  [ ${#targets[@]} -gt 0 ] || targets=(bytecoder widecoder condcoder)
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if [ -z "$bindir" ]; then
    bindir=$root/build-bench
    cmake -S "$root" -B "$bindir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAHUFF_TESTS=OFF \
      $([ $# -gt 0 ] && echo -DAHUFF_BENCH=ON) >/dev/null
    cmake --build "$bindir" -j "$jobs" --target "${targets[@]}" >/dev/null
  fi
  (cd "$bindir" && pwd)
}

# The machine, for a table's caption.
machine() {
  echo "$(uname -m), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
}
