#!/usr/bin/env bash
# Installs the build into a temporary prefix and moves the tree elsewhere
# (nothing in it may depend on where it was installed), checks the layout,
# then builds the example program against it through find_package (shared
# and static) and through pkg-config, and checks that every build codes
# exactly as the installed bytecoder.
#
# Arguments are name=value: build, source, cmake, cxx, generator, make,
# libdir, version, flags (compiler and linker flags for the example).
set -euo pipefail
for arg in "$@"; do declare "${arg%%=*}=${arg#*=}"; done
: "${build:?}" "${source:?}" "${cmake:?}" "${cxx:?}" "${generator:?}" "${libdir:?}" "${version:?}"
flags=${flags:-}
read -r -a flag_list <<<"$flags"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"$cmake" --install "$build" --prefix "$work/staged" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }
mv "$work/staged" "$work/prefix"
p=$work/prefix
lib=$p/$libdir
major=${version%%.*}

# -- the layout
for f in bin/ahuff bin/bytecoder bin/widecoder bin/condcoder \
  share/man/man1/ahuff.1 share/man/man1/bytecoder.1 share/man/man1/widecoder.1 share/man/man1/condcoder.1 \
  include/ahuff/ahuff.hpp include/ahuff/ahuff.h include/ahuff/frame.hpp "$libdir/libahuff.a" "$libdir/libahuff.so.$version" \
  "$libdir/cmake/ahuff/ahuff-config.cmake" "$libdir/cmake/ahuff/ahuff-config-version.cmake" \
  "$libdir/pkgconfig/ahuff.pc"; do
  [ -f "$p/$f" ] || fail "not installed: $f"
done
for f in ahuff bytecoder widecoder condcoder; do [ -x "$p/bin/$f" ] || fail "bin/$f is not executable"; done
[ "$(readlink "$lib/libahuff.so")" = "libahuff.so.$major" ] || fail "libahuff.so does not point to libahuff.so.$major"
[ "$(readlink "$lib/libahuff.so.$major")" = "libahuff.so.$version" ] ||
  fail "libahuff.so.$major does not point to libahuff.so.$version"
readelf -d "$lib/libahuff.so.$version" | grep -q "SONAME.*\[libahuff.so.$major\]" || fail "wrong SONAME"
# The shared library exports the API and nothing of the inside.
exports=$(nm -DC --defined-only "$lib/libahuff.so.$version")
grep -q 'ahuff::compress(ahuff::coding const&, std::span' <<<"$exports" || fail "ahuff::compress is not exported"
if grep -q 'ahuff::detail::[a-z_]*(' <<<"$exports"; then fail "internal functions are exported"; fi
for f in ahuff_compress ahuff_decompress ahuff_encoder_feed ahuff_decoder_finish ahuff_status_name; do
  grep -qx "[0-9a-f]* T $f" <<<"$exports" || fail "$f is not exported"
done

# -- the manual pages: found by man, and free of formatting warnings
for page in ahuff bytecoder widecoder condcoder; do
  warnings=$(groff -t -man -ww -z -Tutf8 "$p/share/man/man1/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
  if command -v man >/dev/null; then
    [ "$(man -M "$p/share/man" -w "$page")" = "$p/share/man/man1/$page.1" ] || fail "man does not find $page"
  fi
done

# -- the README shows this very example
example=$source/tests/install/consumer/example.cpp
awk '/^## Installing and the library/ { in_section = 1 }
     in_section && /^```$/ && in_code { exit }
     in_code { print }
     in_section && /^```cpp$/ { in_code = 1 }' "$source/README.md" >"$work/readme-example.cpp"
diff -u "$example" "$work/readme-example.cpp" >&2 ||
  fail "the README's example under \"Installing and the library\" differs from tests/install/consumer/example.cpp"

# -- find_package(ahuff)
make_args=()
[ -n "${make:-}" ] && make_args=(-DCMAKE_MAKE_PROGRAM="$make")
"$cmake" -S "$source/tests/install/consumer" -B "$work/fp" -G "$generator" "${make_args[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$p" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$work/fp.log" 2>&1 ||
  { cat "$work/fp.log"; fail "configuring the consumer with find_package"; }
grep -qx "ahuff_DIR:PATH=$lib/cmake/ahuff" "$work/fp/CMakeCache.txt" || fail "find_package found another ahuff"
"$cmake" --build "$work/fp" >"$work/fp-build.log" 2>&1 || { cat "$work/fp-build.log"; fail "building the consumer"; }
readelf -d "$work/fp/example_shared" | grep -q "NEEDED.*\[libahuff.so.$major\]" ||
  fail "ahuff::ahuff does not link the shared library"
if readelf -d "$work/fp/example_static" | grep -q "NEEDED.*libahuff"; then
  fail "ahuff::ahuff_static links the shared library"
fi

# -- pkg-config ahuff
export PKG_CONFIG_PATH=$lib/pkgconfig
[ "$(pkg-config --modversion ahuff)" = "$version" ] || fail "pkg-config gives another version"
read -r -a pc_flags <<<"$(pkg-config --cflags --libs ahuff)"
"$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror "${flag_list[@]}" "$example" "${pc_flags[@]}" \
  -o "$work/example_pc" || fail "building the consumer with pkg-config"

# -- every build codes as the installed bytecoder, both ways
mkdir "$work/data"
: >"$work/data/empty"
printf 'a' >"$work/data/one"
cp "$p/include/ahuff/ahuff.hpp" "$work/data/text"
head -c 30000 "$lib/libahuff.a" >"$work/data/binary"
head -c 70000 /dev/zero >"$work/data/zeros"  # zero runs across the 64 KiB reads
"$p/bin/bytecoder" c "$work/data/text" "$work/data/compressed"

export LD_LIBRARY_PATH=$lib
for ex in "$work/fp/example_shared" "$work/fp/example_static" "$work/example_pc"; do
  for sample in "$work"/data/*; do
    for n in "" 100; do
      for mode in c d; do
        what="$(basename "$ex") $mode$n on $(basename "$sample")"
        set +e
        "$p/bin/bytecoder" "$mode$n" "$sample" "$work/want" 2>/dev/null
        want=$?
        "$ex" "$mode$n" <"$sample" >"$work/got" 2>"$work/err"
        got=$?
        set -e
        [ "$got" = "$want" ] || fail "$what: status $got, bytecoder gives $want: $(cat "$work/err")"
        cmp -s "$work/got" "$work/want" || fail "$what: other bytes than bytecoder"
      done
    done
  done
  # Errors come back as the library's exception, not as an exit inside it.
  set +e
  "$ex" c2 </dev/null >/dev/null 2>"$work/err"
  got=$?
  set -e
  [ "$got" = 1 ] && grep -q '^example: ' "$work/err" || fail "$(basename "$ex") c2: status $got: $(cat "$work/err")"
done
echo "installed tree, find_package and pkg-config: all fine"
