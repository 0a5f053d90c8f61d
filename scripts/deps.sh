#!/usr/bin/env bash
# Installs what the build needs, when it is missing and we may (root).
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
# XXH3 for the framed format's checksums.
[ -f /usr/include/xxhash.h ] || need+=(libxxhash-dev)
# The install tests: pkg-config, man page checks.
command -v pkg-config >/dev/null || need+=(pkgconf)
command -v groff >/dev/null || need+=(groff-base)
# The Python module, built for and tested with the system's Python.
[ -x /usr/bin/python3 ] || need+=(python3)
[ -x /usr/bin/python3-config ] || need+=(python3-dev)
[ -f /usr/include/pybind11/pybind11.h ] || need+=(python3-pybind11)
{ [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import pytest' 2>/dev/null; } || need+=(python3-pytest)
for extra in "$@"; do
  case "$extra" in
    bench) [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
           for t in gzip bzip2 xz zstd; do command -v $t >/dev/null || need+=("$t"); done
           command -v xz >/dev/null || need+=(xz-utils)
           [ -x /usr/bin/time ] || need+=(time)
           command -v valgrind >/dev/null || need+=(valgrind) ;;
    fuzz)  command -v clang++ >/dev/null || need+=(clang)
           ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1 || need+=(libclang-rt-dev) ;;
    # The Debian packages: dpkg-buildpackage and what debian/control's
    # Build-Depends names beyond the above; for their test (label
    # "package") also the checker and the maker of fresh roots.
    package) command -v dpkg-buildpackage >/dev/null || need+=(dpkg-dev)
             command -v dh >/dev/null || need+=(debhelper)
             command -v lintian >/dev/null || need+=(lintian)
             command -v debootstrap >/dev/null || need+=(debootstrap) ;;
  esac
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing: ${need[*]} (install them, or run as root)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
fi
