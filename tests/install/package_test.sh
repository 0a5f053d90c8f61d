#!/usr/bin/env bash
# Makes the .deb and the .tar.gz with CPack and checks that they hold the
# same files, byte for byte, the .deb under /usr; and that the .deb says
# what it is and what it needs.
#
# Arguments are name=value: build, cpack, version.
set -euo pipefail
for arg in "$@"; do declare "${arg%%=*}=${arg#*=}"; done
: "${build:?}" "${cpack:?}" "${version:?}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$cpack" --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/out/*.deb)
tgzs=("$work"/out/*.tar.gz)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb: ${debs[*]}"
[ ${#tgzs[@]} = 1 ] && [ -f "${tgzs[0]}" ] || fail "expected one .tar.gz: ${tgzs[*]}"

mkdir "$work/deb" "$work/tgz"
dpkg-deb -x "${debs[0]}" "$work/deb"
tar -xzf "${tgzs[0]}" -C "$work/tgz" --strip-components=1
[ "$(ls -A "$work/deb")" = usr ] || fail "the .deb installs outside /usr: $(ls -A "$work/deb")"
diff -r --no-dereference "$work/deb/usr" "$work/tgz" >&2 || fail "the .deb and the .tar.gz hold other files"
for f in bin/bytecoder bin/widecoder bin/condcoder share/man/man1/condcoder.1 include/ahuff/ahuff.hpp; do
  [ -e "$work/tgz/$f" ] || fail "the packages lack $f"
done

field() { dpkg-deb -f "${debs[0]}" "$1"; }
[ "$(field Package)" = ahuff ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "package version $(field Version)"
for dep in libc6 libstdc++6; do
  grep -q "\b$dep\b" <<<"$(field Depends)" || fail "the .deb does not depend on $dep: $(field Depends)"
done
echo "$(basename "${debs[0]}") and $(basename "${tgzs[0]}") hold the same files"
