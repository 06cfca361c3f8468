#!/usr/bin/env bash
# install_test.sh: the installed decoder, used from outside the tree.
#
#   install_test.sh tree|deb BUILD_DIR WORK_DIR SOURCE_DIR
#
# tree: `cmake --install BUILD_DIR --prefix WORK_DIR/prefix`; checks the
#   installed files (the libraries with their SONAME and exports, the header,
#   orbicab and its version, the man page when the source has one, orbicab.pc
#   and the CMake package), then makes a cabinet with the build's mkcab and
#   builds tests/install/cab_client.c against the installed tree twice, with
#   `pkg-config --cflags --libs orbicab` and as a CMake project using
#   find_package(Orbicab), and runs each build on the cabinet; the same for
#   the archive API's examples docs/examples/list.c and extract.c, run on
#   the cabinet and on a damaged one.  mkcab is $MKCAB (default
#   BUILD_DIR/writer/mkcab).
# deb: `cpack -G DEB` from BUILD_DIR into WORK_DIR/deb, and checks both
#   packages with dpkg-deb: names, version, dependencies and contents.  It
#   installs nothing.
# The C compiler is $CC (default cc).  Writes only below WORK_DIR (emptied
# first).  Exit status 0 when all holds.
set -euo pipefail
CC="${CC:-cc}"
MKCAB="${MKCAB:-$2/writer/mkcab}"

MODE="$1"
BUILD="$(cd "$2" && pwd)"
WORK="$3"
VERSION=1.0.0
rm -rf "$WORK"
mkdir -p "$WORK"
WORK="$(cd "$WORK" && pwd)"

failures=0
fail() {
  echo "install_test: FAILED: $*" >&2
  failures=$((failures + 1))
}
need() { # need DESCRIPTION COMMAND...: runs the command, which must succeed
  local what="$1"
  shift
  if ! "$@"; then fail "$what"; fi
}

tree() {
  local source="$1" prefix="$WORK/prefix" lib
  cmake --install "$BUILD" --prefix "$prefix" >"$WORK/install.log"
  lib="$prefix/lib"
  local f
  for f in include/cab/cab.h include/orbicab/orbicab.h lib/liborbicab.a "lib/liborbicab.so.$VERSION" bin/orbicab \
      lib/pkgconfig/orbicab.pc lib/cmake/Orbicab/OrbicabConfig.cmake \
      lib/cmake/Orbicab/OrbicabConfigVersion.cmake lib/cmake/Orbicab/OrbicabTargets.cmake; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
  done
  [ "$(readlink "$lib/liborbicab.so.1")" = "liborbicab.so.$VERSION" ] || fail "liborbicab.so.1 link"
  [ "$(readlink "$lib/liborbicab.so")" = "liborbicab.so.1" ] || fail "liborbicab.so link"
  if [ -f "$source/docs/orbicab.1" ]; then
    need "man page" cmp "$source/docs/orbicab.1" "$prefix/share/man/man1/orbicab.1"
  fi
  if [ -f "$source/docs/orbicab.3" ]; then
    need "man page (3)" cmp "$source/docs/orbicab.3" "$prefix/share/man/man3/orbicab.3"
  fi
  readelf -d "$lib/liborbicab.so.$VERSION" | grep -q 'Library soname: \[liborbicab.so.1\]' ||
    fail "SONAME is not liborbicab.so.1"
  # Only the C operations of the two headers are exported; the library's C++
  # functions are not.
  local exported
  exported="$(nm -D --defined-only "$lib/liborbicab.so.$VERSION" | awk '$2 != "A" {print $3}' | sort)"
  [ -n "$exported" ] || fail "no exports"
  while IFS= read -r f; do
    case "$f" in Cab*@@ORBICAB_1.0|Orbicab*@@ORBICAB_1.0) ;; *) fail "exported: $f" ;; esac
  done <<<"$exported"
  grep -q 'CabDecoderCopy@@ORBICAB_1.0' <<<"$exported" || fail "CabDecoderCopy not exported"
  grep -q 'OrbicabExtract@@ORBICAB_1.0' <<<"$exported" || fail "OrbicabExtract not exported"
  local version
  version="$("$prefix/bin/orbicab" --version | head -n 1)"
  [[ "$version" == "orbicab 1.0" || "$version" == "orbicab 1.0 "* ]] ||
    fail "orbicab --version says: $version"

  # A cabinet of two files, one of several blocks.
  local data="$WORK/data"
  mkdir -p "$data"
  seq 1 40000 >"$data/words.txt"
  head -c 5000 /dev/urandom >"$data/noise.bin"
  [ -x "$MKCAB" ] || { fail "no mkcab in this build (is zlib missing?)"; return; }
  need "mkcab" "$MKCAB" "$WORK/test.cab" --name words.txt "$data/words.txt" \
    --name 'dir\noise.bin' "$data/noise.bin"
  local files=("words.txt=$data/words.txt" "dir\\noise.bin=$data/noise.bin")

  # With pkg-config, against the shared library.
  local pc
  pc="$(PKG_CONFIG_PATH="$lib/pkgconfig" pkg-config --cflags --libs orbicab)"
  local word
  for word in $pc; do
    case "$word" in -[IL]"$prefix"/*|-l*) ;; *) fail "pkg-config gives $word, not a place in the prefix" ;; esac
  done
  # shellcheck disable=SC2086
  need "cc with pkg-config" "$CC" -std=c99 -pedantic -Wall -Wextra -Werror \
    "$source/tests/install/cab_client.c" $pc -o "$WORK/cab_client_pc"
  readelf -d "$WORK/cab_client_pc" | grep -q 'Shared library: \[liborbicab.so.1\]' ||
    fail "the pkg-config build does not use liborbicab.so.1"
  need "cab_client (pkg-config)" env LD_LIBRARY_PATH="$lib" "$WORK/cab_client_pc" \
    "$WORK/test.cab" "${files[@]}"
  # A wrong expectation must fail, so the passes above mean something.
  if env LD_LIBRARY_PATH="$lib" "$WORK/cab_client_pc" "$WORK/test.cab" \
      "words.txt=$data/noise.bin" "dir\\noise.bin=$data/noise.bin" 2>/dev/null; then
    fail "cab_client accepted the wrong bytes"
  fi

  # As a CMake project with find_package(Orbicab).
  need "consumer configure" cmake -S "$source/tests/install/consumer" -B "$WORK/consumer" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$CC" >"$WORK/consumer.log"
  need "consumer build" cmake --build "$WORK/consumer" >>"$WORK/consumer.log"
  local t
  for t in shared static; do
    need "cab_client_$t (CMake)" "$WORK/consumer/cab_client_$t" "$WORK/test.cab" "${files[@]}"
  done
  readelf -d "$WORK/consumer/cab_client_shared" | grep -q 'Shared library: \[liborbicab.so.1\]' ||
    fail "Orbicab::cab is not liborbicab.so.1"
  if readelf -d "$WORK/consumer/cab_client_static" | grep -q 'liborbicab'; then
    fail "Orbicab::cab_static uses the shared library"
  fi

  # The archive API's examples, built both ways.
  local example
  for example in list extract; do
    # shellcheck disable=SC2086
    need "cc $example.c with pkg-config" "$CC" -std=c99 -pedantic -Wall -Wextra -Werror \
      "$source/docs/examples/$example.c" $pc -o "$WORK/${example}_pc"
  done
  head -c 3000 "$WORK/test.cab" >"$WORK/cut.cab"
  local build words noise
  words="$(wc -c <"$data/words.txt")"
  noise="$(wc -c <"$data/noise.bin")"
  for build in "$WORK/%s_pc" "$WORK/consumer/%s_example"; do
    local list extract out
    # shellcheck disable=SC2059
    list="$(printf "$build" list)"
    # shellcheck disable=SC2059
    extract="$(printf "$build" extract)"
    out="$(env LD_LIBRARY_PATH="$lib" "$list" "$WORK/test.cab")" || fail "$list failed"
    [ "$out" = "$(printf '%s\twords.txt\n%s\tdir/noise.bin' "$words" "$noise")" ] ||
      fail "$list printed: $out"
    if env LD_LIBRARY_PATH="$lib" "$list" "$WORK/cut.cab" >/dev/null 2>&1; then
      fail "$list said a cut cabinet's listing is complete"
    fi
    rm -rf "$WORK/x"
    need "$extract" env LD_LIBRARY_PATH="$lib" "$extract" "$WORK/test.cab" "$WORK/x"
    need "$extract: words.txt" cmp "$data/words.txt" "$WORK/x/words.txt"
    need "$extract: dir/noise.bin" cmp "$data/noise.bin" "$WORK/x/dir/noise.bin"
    # A file where the directory must go: that file fails, with one line.
    rm -rf "$WORK/x" && mkdir -p "$WORK/x" && echo in-the-way >"$WORK/x/dir"
    if env LD_LIBRARY_PATH="$lib" "$extract" "$WORK/test.cab" "$WORK/x" 2>"$WORK/extract.err"; then
      fail "$extract succeeded with dir/noise.bin unwritable"
    fi
    [ "$(wc -l <"$WORK/extract.err")" -eq 1 ] || fail "$extract said: $(cat "$WORK/extract.err")"
    need "$extract: words.txt beside the failure" cmp "$data/words.txt" "$WORK/x/words.txt"
  done
}

deb() {
  local source="$1" out="$WORK/deb" arch
  arch="$(dpkg --print-architecture)"
  (cd "$BUILD" && cpack -G DEB -B "$out" >"$WORK/cpack.log")
  local run="$out/orbicab_${VERSION}_$arch.deb" dev="$out/liborbicab-dev_${VERSION}_$arch.deb"
  [ -f "$run" ] || { fail "no $run"; return; }
  [ -f "$dev" ] || { fail "no $dev"; return; }
  [ "$(dpkg-deb -f "$run" Package Version)" = "Package: orbicab
Version: $VERSION" ] || fail "orbicab package name or version"
  dpkg-deb -f "$run" Depends | grep -q 'libc6' || fail "orbicab does not depend on libc6"
  [ "$(dpkg-deb -f "$dev" Package)" = "liborbicab-dev" ] || fail "dev package name"
  [ "$(dpkg-deb -f "$dev" Depends)" = "orbicab (= $VERSION)" ] || fail "dev package depends"
  # Control files: the shlibs entry, and scripts that only run ldconfig.
  local control
  control="$(dpkg-deb --ctrl-tarfile "$run" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')"
  [ "$control" = "control md5sums postinst postrm shlibs " ] || fail "orbicab control files: $control"
  [ "$(dpkg-deb --ctrl-tarfile "$run" | tar -x -O ./shlibs)" = "liborbicab 1 orbicab (>= $VERSION)" ] ||
    fail "shlibs entry"
  local script
  for script in postinst postrm; do
    [ "$(dpkg-deb --ctrl-tarfile "$run" | tar -x -O "./$script" | grep -Ev '^(#!/bin/sh|set -e|if .*|fi|)$' |
      tr -d '\t')" = "ldconfig" ] || fail "$script does more than ldconfig"
  done
  control="$(dpkg-deb --ctrl-tarfile "$dev" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')"
  [ "$control" = "control md5sums " ] || fail "liborbicab-dev control files: $control"

  # Contents: the regular files and links each package holds, nothing else.
  contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
  local want_run want_dev
  want_run="./usr/bin/orbicab
./usr/lib/liborbicab.so.1
./usr/lib/liborbicab.so.$VERSION"
  if [ -f "$source/docs/orbicab.1" ]; then want_run="$want_run
./usr/share/man/man1/orbicab.1"; fi
  want_dev="./usr/include/cab/cab.h
./usr/include/orbicab/orbicab.h
./usr/lib/cmake/Orbicab/OrbicabConfig.cmake
./usr/lib/cmake/Orbicab/OrbicabConfigVersion.cmake
./usr/lib/cmake/Orbicab/OrbicabTargets-release.cmake
./usr/lib/cmake/Orbicab/OrbicabTargets.cmake
./usr/lib/liborbicab.a
./usr/lib/liborbicab.so
./usr/lib/pkgconfig/orbicab.pc"
  if [ -f "$source/docs/orbicab.3" ]; then want_dev="$want_dev
./usr/share/man/man3/orbicab.3"; fi
  [ "$(contents "$run")" = "$(sort <<<"$want_run")" ] ||
    fail "orbicab contents: $(contents "$run" | tr '\n' ' ')"
  [ "$(contents "$dev")" = "$(sort <<<"$want_dev")" ] ||
    fail "liborbicab-dev contents: $(contents "$dev" | tr '\n' ' ')"
}

case "$MODE" in
  tree) tree "$4" ;;
  deb) deb "$4" ;;
  *) echo "usage: $0 tree|deb BUILD_DIR WORK_DIR SOURCE_DIR" >&2; exit 2 ;;
esac
if [ "$failures" -ne 0 ]; then
  echo "install_test: $MODE: $failures failures" >&2
  exit 1
fi
echo "install_test: $MODE: ok"
