#!/usr/bin/env bash
# Builds the Debian packages as Debian's build daemons do: in a fresh Debian
# made with debootstrap, holding only what debian/control's Build-Depends
# name, from a clean copy of the tree, tests included. Then runs lintian on
# them (no error, no warning), checks what each package holds and needs, and
# installs them with dpkg -i into another fresh Debian: the programs code
# exactly as this build's programs, the installed library builds a consumer
# through find_package and through pkg-config (the cross-compilation lookup,
# which sees only the multiarch folders), ldconfig's trigger makes the
# library known, and dpkg -r leaves not one file behind.
#
# Needs root and Debian's archive; installs lintian and debootstrap where
# they are missing (scripts/deps.sh package).
#
# Arguments are name=value: source, version, programs, pages, headers (lists
# as the install rules have them), bin (folder of this build's programs),
# jobs; mirror (default deb.debian.org) is optional.
set -euo pipefail
for arg in "$@"; do declare "${arg%%=*}=${arg#*=}"; done
: "${source:?}" "${version:?}" "${programs:?}" "${pages:?}" "${headers:?}" "${bin:?}" "${jobs:?}"
mirror=${mirror:-http://deb.debian.org/debian}
read -r -a program_list <<<"$programs"
read -r -a page_list <<<"$pages"
read -r -a header_list <<<"$headers"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ "$(id -u)" = 0 ] || fail "installing into a chroot needs root"
"$source/scripts/deps.sh" package >&2 || fail "scripts/deps.sh package: the tools are missing"

work=$(mktemp -d)
build_root=$work/build-root
root=$work/root
# Nothing is mounted below $work but the build root's /proc, and rm stays
# on $work's own file system whatever happens.
cleanup() {
  if mountpoint -q "$build_root/proc"; then umount "$build_root/proc"; fi
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
major=${version%%.*}
[ "$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)" = "$version" ] ||
  fail "debian/changelog is at $(dpkg-parsechangelog -l "$source/debian/changelog" -S Version), the project at $version"

# -- a fresh Debian of the same release, and a copy of it to build in
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -30 "$work/debootstrap.log"; fail "debootstrap $suite from $mirror"; }
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp -a "$root" "$build_root"
inside() {
  local dir=$1
  shift
  chroot "$dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
in_root() { inside "$root" "$@"; }

# -- the packages, from the tree and the Build-Depends alone
mkdir -p "$build_root/build/ahuff"
tar -C "$source" --exclude=./.git --exclude=./build --exclude='./build-*' --exclude='./obj-*' -cf - . |
  tar -C "$build_root/build/ahuff" -xf -
inside "$build_root" sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends build-essential &&
                            apt-get build-dep -y -qq --no-install-recommends /build/ahuff' >"$work/build-deps.log" 2>&1 ||
  { tail -30 "$work/build-deps.log"; fail "installing the Build-Depends"; }
mount -t proc proc "$build_root/proc"  # the tests read /dev/stdin
inside "$build_root" sh -c "cd /build/ahuff && DEB_BUILD_OPTIONS=parallel=$jobs dpkg-buildpackage -us -uc" \
  >"$work/build.log" 2>&1 || { tail -100 "$work/build.log"; fail "dpkg-buildpackage"; }
umount "$build_root/proc"
grep -q '^100% tests passed' "$work/build.log" || { tail -100 "$work/build.log"; fail "the build ran no tests"; }
mv "$build_root/build" "$work/src"
made=$(cd "$work/src" && ls -1 ./*.deb | sed 's|^\./||' | sort | tr '\n' ' ')
want=$(for p in libahuff0 libahuff-dev ahuff-tools libahuff0-dbgsym ahuff-tools-dbgsym; do
  echo "${p}_${version}_${arch}.deb"
done | sort | tr '\n' ' ')
[ "$made" = "$want" ] || fail "packages made: $made; expected: $want"
deb() { echo "$work/src/${1}_${version}_${arch}.deb"; }

# -- lintian on the source and every binary package. An override must say
# why, in a comment just above it.
for overrides in "$source"/debian/*lintian-overrides "$source"/debian/source/lintian-overrides; do
  [ -f "$overrides" ] || continue
  awk '/^#/ { said = 1; next } /^[[:space:]]*$/ { said = 0; next }
       !said { print FILENAME ": no reason given for: " $0; bad = 1 } END { exit bad }' "$overrides" >&2 ||
    fail "an override without its reason"
done
lintian --pedantic --fail-on error,warning "$work/src/ahuff_${version}_${arch}.changes" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian reports errors or warnings"; }
if grep -E '^[EW]: ' "$work/lintian.log"; then fail "lintian reports errors or warnings"; fi

# -- what each package holds: exactly these files and links (doc files aside)
listing() {
  dpkg-deb -c "$(deb "$1")" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 ($7 == "->" ? " -> " $8 : "") }' |
    grep -v '^usr/share/doc/' | sort
}
expect() { printf '%s\n' "$@" | sort; }
lib=usr/lib/$multiarch
tools_files=()
for p in "${program_list[@]}"; do tools_files+=("usr/bin/$p"); done
for m in "${page_list[@]}"; do tools_files+=("usr/share/man/man1/$(basename "$m").gz"); done
dev_files=("$lib/libahuff.a" "$lib/libahuff.so -> libahuff.so.$major" "$lib/pkgconfig/ahuff.pc"
  "$lib/cmake/ahuff/ahuff-config.cmake" "$lib/cmake/ahuff/ahuff-config-version.cmake"
  "$lib/cmake/ahuff/ahuff-targets.cmake" "$lib/cmake/ahuff/ahuff-targets-none.cmake")
for h in "${header_list[@]}"; do dev_files+=("usr/include/ahuff/$(basename "$h")"); done
diff -u <(expect "$lib/libahuff.so.$version" "$lib/libahuff.so.$major -> libahuff.so.$version") <(listing libahuff0) >&2 ||
  fail "libahuff0 holds other files"
diff -u <(expect "${dev_files[@]}") <(listing libahuff-dev) >&2 || fail "libahuff-dev holds other files"
diff -u <(expect "${tools_files[@]}") <(listing ahuff-tools) >&2 || fail "ahuff-tools holds other files"
dpkg-deb -x "$(deb ahuff-tools)" "$work/tools"
for m in "${page_list[@]}"; do
  zcat "$work/tools/usr/share/man/man1/$(basename "$m").gz" | cmp -s - "$source/$m" ||
    fail "the packaged $(basename "$m") is not $m"
done
for p in libahuff0 libahuff-dev ahuff-tools; do
  docs=$(dpkg-deb -c "$(deb "$p")" | awk '$1 !~ /^d/ && $6 ~ /usr\/share\/doc\// { print $6 }' | sort | tr '\n' ' ')
  [ "$docs" = "./usr/share/doc/$p/changelog.gz ./usr/share/doc/$p/copyright " ] || fail "$p's doc files: $docs"
done

# -- what each package says and needs
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
for row in "libahuff0|libs|same" "libahuff-dev|libdevel|same" "ahuff-tools|utils|foreign"; do
  IFS='|' read -r p section ma <<<"$row"
  [ "$(field "$p" Version)" = "$version" ] || fail "$p: version $(field "$p" Version)"
  [ "$(field "$p" Section)" = "$section" ] || fail "$p: section $(field "$p" Section), not $section"
  [ "$(field "$p" Multi-Arch)" = "$ma" ] || fail "$p: Multi-Arch $(field "$p" Multi-Arch), not $ma"
  [[ "$(field "$p" Maintainer)" != *localhost* ]] || fail "$p: maintainer $(field "$p" Maintainer)"
done
for p in libahuff0 ahuff-tools; do
  for dep in libc6 libstdc++6; do
    [[ ", $(field "$p" Depends)" == *", $dep (>= "* ]] || fail "$p does not depend on $dep: $(field "$p" Depends)"
  done
done
[[ ", $(field libahuff-dev Depends)," == *", libahuff0 (= $version),"* ]] ||
  fail "libahuff-dev does not need its very libahuff0: $(field libahuff-dev Depends)"
dpkg-deb -e "$(deb libahuff0)" "$work/control"
[ "$(cat "$work/control/shlibs")" = "libahuff $major libahuff0 (>= $version)" ] ||
  fail "libahuff0's shlibs: $(cat "$work/control/shlibs")"
grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || fail "libahuff0 has no ldconfig trigger"

# -- the other fresh Debian, with a compiler for the consumer, and the
# XXH3 library that libahuff-dev depends on (dpkg -i installs no dependencies)
in_root sh -c 'apt-get update -qq &&
               apt-get install -y -qq --no-install-recommends g++ cmake make pkgconf libxxhash-dev' >"$work/apt.log" 2>&1 ||
  { tail -30 "$work/apt.log"; fail "installing a compiler into the chroot"; }
# Everything but what changes by itself (dpkg's own status and logs, caches,
# the ldconfig cache's content), with each entry's kind.
snapshot() {
  in_root find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /tmp -o -path /run \
    -o -path /var/log -o -path /var/cache -o -path /var/lib/apt \
    -o -path '/var/lib/dpkg/*-old' -o -path /var/lib/dpkg/triggers \) -prune -o -printf '%y %p\n' | sort
}
snapshot >"$work/before"

mkdir "$root/tmp/debs"
for p in libahuff0 libahuff-dev ahuff-tools; do cp "$(deb "$p")" "$root/tmp/debs/"; done
in_root sh -c 'dpkg -i /tmp/debs/*.deb' >"$work/dpkg-i.log" 2>&1 || { cat "$work/dpkg-i.log"; fail "dpkg -i"; }
# (/lib is /usr/lib on a merged /usr, and ldconfig may name either.)
in_root ldconfig -p | grep -qE "^\s+libahuff\.so\.$major \(.*=> (/usr)?/lib/$multiarch/libahuff\.so\.$major\$" ||
  fail "the ldconfig trigger did not make libahuff.so.$major known"

# -- the installed programs code exactly as this build's, both ways
mkdir "$root/tmp/data" "$work/data"
: >"$work/data/empty"
printf 'a' >"$work/data/one"
cp "$source/README.md" "$work/data/text"
head -c 70000 "$bin/bytecoder" >"$work/data/binary"
head -c 16384 "$work/data/text" >"$work/condition"
for i in $(seq 0 255); do printf "\\$(printf '%03o' "$i")"; done >>"$work/condition"
cp "$work"/data/* "$work/condition" "$root/tmp/data/"
runs=("bytecoder c" "bytecoder d" "bytecoder c100" "widecoder c" "widecoder d" "widecoder c300"
  "condcoder c" "condcoder d")
for run in "${runs[@]}"; do
  read -r program mode <<<"$run"
  extra=()
  [ "$program" = condcoder ] && extra=(condition)
  for sample in empty one text binary; do
    set +e
    "$bin/$program" "$mode" "$work/data/$sample" "$work/want" "${extra[@]/#/$work/}" >"$work/want.out" 2>&1
    want=$?
    in_root "/usr/bin/$program" "$mode" "/tmp/data/$sample" /tmp/got "${extra[@]/#//tmp/data/}" >"$work/got.out" 2>&1
    got=$?
    set -e
    [ "$got" = "$want" ] || fail "$run on $sample: status $got, this build's $program gives $want"
    cmp -s "$work/got.out" "$work/want.out" || fail "$run on $sample: other messages than this build's $program"
    [ "$want" != 0 ] || cmp -s "$root/tmp/got" "$work/want" || fail "$run on $sample: other bytes than this build's $program"
    rm -f "$root/tmp/got" "$work/want"
  done
done

# -- a consumer builds against the installed library: find_package (shared
# and static) and the host triplet's pkg-config, and codes as bytecoder
cp -r "$source/tests/install/consumer" "$root/tmp/consumer"
in_root sh -c 'cmake -S /tmp/consumer -B /tmp/fp -DCMAKE_BUILD_TYPE=Release &&
               cmake --build /tmp/fp' >"$work/fp.log" 2>&1 || { cat "$work/fp.log"; fail "the consumer with find_package"; }
grep -qx "ahuff_DIR:PATH=/$lib/cmake/ahuff" "$root/tmp/fp/CMakeCache.txt" || fail "find_package found another ahuff"
host_pkg_config=$(dpkg-architecture -qDEB_HOST_GNU_TYPE)-pkg-config
[ "$root$(in_root "$host_pkg_config" --variable=libdir ahuff)" -ef "$root/$lib" ] ||
  fail "$host_pkg_config gives the libdir $(in_root "$host_pkg_config" --variable=libdir ahuff)"
in_root sh -c "g++ -std=c++20 -Wall -Wextra -Werror /tmp/consumer/example.cpp \$($host_pkg_config --cflags --libs ahuff) \
               -o /tmp/example_pc" >"$work/pc.log" 2>&1 || { cat "$work/pc.log"; fail "the consumer with pkg-config"; }
for ex in /tmp/fp/example_shared /tmp/fp/example_static /tmp/example_pc; do
  for sample in empty text binary; do
    for mode in c d; do
      set +e
      "$bin/bytecoder" "$mode" "$work/data/$sample" "$work/want" 2>/dev/null
      want=$?
      in_root sh -c "$ex $mode </tmp/data/$sample >/tmp/got" 2>/dev/null
      got=$?
      set -e
      [ "$got" = "$want" ] || fail "$ex $mode on $sample: status $got, bytecoder gives $want"
      [ "$want" != 0 ] || cmp -s "$root/tmp/got" "$work/want" || fail "$ex $mode on $sample: other bytes than bytecoder"
    done
  done
done

# -- dpkg -r leaves the system as it was
in_root dpkg -r libahuff-dev ahuff-tools libahuff0 >"$work/dpkg-r.log" 2>&1 || { cat "$work/dpkg-r.log"; fail "dpkg -r"; }
for p in libahuff0 libahuff-dev ahuff-tools; do
  status=$(in_root dpkg-query -W -f '${db:Status-Status}' "$p" 2>/dev/null || true)
  [ -z "$status" ] || [ "$status" = not-installed ] || fail "$p is still known to dpkg as $status"
done
snapshot >"$work/after"
diff -u "$work/before" "$work/after" >&2 || fail "dpkg -r leaves files behind or took others away"
if in_root ldconfig -p | grep -q libahuff; then fail "libahuff is still in ldconfig's cache"; fi
echo "Debian packages: built, lintian-clean, installed into $suite, used and removed without a trace"
