#!/usr/bin/env bash
# Makes the .tar.gz with CPack and checks that it holds, byte for byte, what
# a stripped `cmake --install` lays out, under one top folder named for the
# version, and that CPack makes no other package (the Debian packages come
# from debian/ and have their own test, label "package").
#
# Arguments are name=value: build, cmake, cpack, version.
set -euo pipefail
for arg in "$@"; do declare "${arg%%=*}=${arg#*=}"; done
: "${build:?}" "${cmake:?}" "${cpack:?}" "${version:?}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
made=$(cd "$work/out" && find . -maxdepth 1 -type f -printf '%P\n')
[ "$made" = "ahuff-$version-Linux.tar.gz" ] || fail "cpack made other packages than the .tar.gz: $made"

mkdir "$work/tgz"
tar -xzf "$work/out/ahuff-$version-Linux.tar.gz" -C "$work/tgz"
[ "$(ls -A "$work/tgz")" = "ahuff-$version-Linux" ] || fail "not one top folder: $(ls -A "$work/tgz")"
"$cmake" --install "$build" --strip --prefix "$work/installed" >"$work/install.log" ||
  { cat "$work/install.log"; fail "cmake --install"; }
diff -r --no-dereference "$work/installed" "$work/tgz/ahuff-$version-Linux" >&2 ||
  fail "the .tar.gz holds other files than the install"
for f in bin/bytecoder bin/widecoder bin/condcoder share/man/man1/condcoder.1 include/ahuff/ahuff.hpp; do
  [ -e "$work/installed/$f" ] || fail "the install lacks $f"
done
echo "ahuff-$version-Linux.tar.gz holds the install's files"
