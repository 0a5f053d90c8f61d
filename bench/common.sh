# Shared by the bench scripts (sourced, not run).

# programs_in BINDIR JOBS: the folder that holds bytecoder, widecoder and
# condcoder, as an absolute path; with BINDIR empty, a Release build of
# them in build-bench/ first.
programs_in() {
  local bindir=$1 jobs=$2 root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if [ -z "$bindir" ]; then
    bindir=$root/build-bench
    cmake -S "$root" -B "$bindir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAHUFF_TESTS=OFF >/dev/null
    cmake --build "$bindir" -j "$jobs" --target bytecoder widecoder condcoder >/dev/null
  fi
  (cd "$bindir" && pwd)
}

# The machine, for a table's caption.
machine() {
  echo "$(uname -m), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
}
