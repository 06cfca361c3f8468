#!/usr/bin/env bash
# install_test.sh: the installed decoder, used from outside the tree.
#
#   install_test.sh tree|deb BUILD_DIR WORK_DIR SOURCE_DIR
#
# tree: `cmake --install BUILD_DIR --prefix WORK_DIR/prefix`; checks the
#   installed files (the libraries with their SONAME and exports, the header,
#   orbicab and its version, the gzipped man page when the source has one,
#   orbicab.pc and the CMake package), then makes a cabinet with the build's
#   mkcab and builds tests/install/cab_client.c against the installed tree
#   twice, with `pkg-config --cflags --libs orbicab` and as a CMake project
#   using find_package(Orbicab), and runs each build on the cabinet; the
#   pkg-config build also reads a set made with mkcab --split, whole and
#   without its second cabinet; the archive API's examples
#   docs/examples/list.c and extract.c are built the same two ways and run
#   on the cabinet and on a damaged one.  mkcab is $MKCAB (default
#   BUILD_DIR/writer/mkcab).
# deb: `cpack -G DEB` from BUILD_DIR into WORK_DIR/deb; checks the three
#   packages (liborbicab1, liborbicab-dev, orbicab) with dpkg-deb: names,
#   version, dependencies, control files, and contents equal to what their
#   install components install; runs lintian on them (any E: fails); then
#   installs them with dpkg into a scratch root with a package database of
#   its own (WORK_DIR/root), runs the installed orbicab on a cabinet of
#   mkcab's (list and extract), builds and runs cab_client against the
#   installed development files as above, and removes the packages again,
#   which must leave no file behind.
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
  man_page "$source" "$prefix"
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
  test_cabinet || return 0
  clients "$source" "$prefix" "$WORK/clients"
}

# man_page SOURCE PREFIX: the pages installed gzipped, and the source's own.
man_page() {
  local source="$1" prefix="$2" page
  for page in orbicab.1 orbicab.3; do
    [ -f "$source/docs/$page" ] || continue
    local gz="$prefix/share/man/man${page##*.}/$page.gz"
    [ -f "$gz" ] || { fail "no $gz"; continue; }
    need "man page $page" cmp "$source/docs/$page" <(gzip -dc "$gz")
  done
}

# test_cabinet: WORK/test.cab, made by mkcab, of two files, one of several
# blocks; CAB_FILES holds cab_client's NAME=FILE arguments for it.
test_cabinet() {
  local data="$WORK/data"
  mkdir -p "$data"
  seq 1 40000 >"$data/words.txt"
  head -c 5000 /dev/urandom >"$data/noise.bin"
  [ -x "$MKCAB" ] || { fail "no mkcab in this build (is zlib missing?)"; return 1; }
  need "mkcab" "$MKCAB" "$WORK/test.cab" --name words.txt "$data/words.txt" \
    --name 'dir\noise.bin' "$data/noise.bin"
  CAB_FILES=("words.txt=$data/words.txt" "dir\\noise.bin=$data/noise.bin")
}

# clients SOURCE PREFIX OUT: cab_client built in OUT against the decoder
# installed under PREFIX (PREFIX/include, PREFIX/lib), with pkg-config and
# with the CMake package, and each build run on WORK/test.cab.
clients() {
  local source="$1" prefix="$2" out="$3" lib="$2/lib"
  mkdir -p "$out"
  # With pkg-config, against the shared library.
  local pc
  pc="$(PKG_CONFIG_PATH="$lib/pkgconfig" PKG_CONFIG_LIBDIR=/nonexistent pkg-config --cflags --libs orbicab)"
  local word
  for word in $pc; do
    case "$word" in -[IL]"$prefix"/*|-l*) ;; *) fail "pkg-config gives $word, not a place in $prefix" ;; esac
  done
  # shellcheck disable=SC2086
  need "cc with pkg-config" "$CC" -std=c99 -pedantic -Wall -Wextra -Werror \
    "$source/tests/install/cab_client.c" $pc -o "$out/cab_client_pc"
  readelf -d "$out/cab_client_pc" | grep -q 'Shared library: \[liborbicab.so.1\]' ||
    fail "the pkg-config build does not use liborbicab.so.1"
  need "cab_client (pkg-config)" env LD_LIBRARY_PATH="$lib" "$out/cab_client_pc" \
    "$WORK/test.cab" "${CAB_FILES[@]}"
  # A wrong expectation must fail, so the passes above mean something.
  if env LD_LIBRARY_PATH="$lib" "$out/cab_client_pc" "$WORK/test.cab" \
      "words.txt=$WORK/data/noise.bin" "dir\\noise.bin=$WORK/data/noise.bin" 2>/dev/null; then
    fail "cab_client accepted the wrong bytes"
  fi

  # A set: read whole from its first cabinet, and given up at once, naming
  # the cabinet, when the next one is missing.
  local data="$WORK/data"
  mkdir -p "$out/set"
  need "mkcab --split" "$MKCAB" --split 40000 "$out/set/words.cab" "$data/words.txt"
  if [ -f "$out/set/words3.cab" ]; then
    need "cab_client on a set" env LD_LIBRARY_PATH="$lib" sh -c \
      'cd "$1" && "$2" words1.cab "words.txt=$3" >/dev/null' sh "$out/set" \
      "$out/cab_client_pc" "$data/words.txt"
    rm "$out/set/words2.cab"
    local said status=0
    said="$(cd "$out/set" && env LD_LIBRARY_PATH="$lib" timeout 60 "$out/cab_client_pc" \
      words1.cab "words.txt=$data/words.txt" 2>&1)" || status=$?
    [ "$status" -eq 1 ] || fail "cab_client without the next cabinet: exit status $status"
    grep -q "the next cabinet, words2.cab, cannot be used" <<<"$said" ||
      fail "cab_client without the next cabinet says: $said"
  else
    fail "mkcab --split 40000 made fewer than three cabinets"
  fi

  # As a CMake project with find_package(Orbicab).
  need "consumer configure" cmake -S "$source/tests/install/consumer" -B "$out/consumer" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF \
    -DCMAKE_C_COMPILER="$CC" >"$out/consumer.log"
  need "consumer build" cmake --build "$out/consumer" >>"$out/consumer.log"
  local t
  for t in shared static; do
    need "cab_client_$t (CMake)" env LD_LIBRARY_PATH="$lib" "$out/consumer/cab_client_$t" \
      "$WORK/test.cab" "${CAB_FILES[@]}"
  done
  readelf -d "$out/consumer/cab_client_shared" | grep -q 'Shared library: \[liborbicab.so.1\]' ||
    fail "Orbicab::cab is not liborbicab.so.1"
  if readelf -d "$out/consumer/cab_client_static" | grep -q 'liborbicab'; then
    fail "Orbicab::cab_static uses the shared library"
  fi

  # The archive API's examples, built both ways.
  local example
  for example in list extract; do
    # shellcheck disable=SC2086
    need "cc $example.c with pkg-config" "$CC" -std=c99 -pedantic -Wall -Wextra -Werror \
      "$source/docs/examples/$example.c" $pc -o "$out/${example}_pc"
  done
  head -c 3000 "$WORK/test.cab" >"$out/cut.cab"
  local build words noise
  words="$(wc -c <"$data/words.txt")"
  noise="$(wc -c <"$data/noise.bin")"
  for build in "$out/%s_pc" "$out/consumer/%s_example"; do
    local list extract said
    # shellcheck disable=SC2059
    list="$(printf "$build" list)"
    # shellcheck disable=SC2059
    extract="$(printf "$build" extract)"
    said="$(env LD_LIBRARY_PATH="$lib" "$list" "$WORK/test.cab")" || fail "$list failed"
    [ "$said" = "$(printf '%s\twords.txt\n%s\tdir/noise.bin' "$words" "$noise")" ] ||
      fail "$list printed: $said"
    if env LD_LIBRARY_PATH="$lib" "$list" "$out/cut.cab" >/dev/null 2>&1; then
      fail "$list said a cut cabinet's listing is complete"
    fi
    rm -rf "$out/x"
    need "$extract" env LD_LIBRARY_PATH="$lib" "$extract" "$WORK/test.cab" "$out/x"
    need "$extract: words.txt" cmp "$data/words.txt" "$out/x/words.txt"
    need "$extract: dir/noise.bin" cmp "$data/noise.bin" "$out/x/dir/noise.bin"
    # A file where the directory must go: that file fails, with one line.
    rm -rf "$out/x" && mkdir -p "$out/x" && echo in-the-way >"$out/x/dir"
    if env LD_LIBRARY_PATH="$lib" "$extract" "$WORK/test.cab" "$out/x" 2>"$out/extract.err"; then
      fail "$extract succeeded with dir/noise.bin unwritable"
    fi
    [ "$(wc -l <"$out/extract.err")" -eq 1 ] || fail "$extract said: $(cat "$out/extract.err")"
    need "$extract: words.txt beside the failure" cmp "$data/words.txt" "$out/x/words.txt"
  done
}

# The regular files and links a package holds, one a line, sorted.
package_files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort; }

# The control files of a package, on one line.
control_files() {
  dpkg-deb --ctrl-tarfile "$1" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' '
}

deb() {
  local source="$1" out="$WORK/deb" arch
  arch="$(dpkg --print-architecture)"
  (cd "$BUILD" && cpack -G DEB -B "$out" >"$WORK/cpack.log")
  local lib="$out/liborbicab1_${VERSION}_$arch.deb" dev="$out/liborbicab-dev_${VERSION}_$arch.deb"
  local run="$out/orbicab_${VERSION}_$arch.deb"
  local p
  for p in "$lib" "$dev" "$run"; do
    [ -f "$p" ] || { fail "no $p"; return; }
  done
  [ "$(dpkg-deb -f "$lib" Package Version Section)" = "Package: liborbicab1
Version: $VERSION
Section: libs" ] || fail "liborbicab1 package name, version or section"
  [ "$(dpkg-deb -f "$dev" Package Section Depends)" = "Package: liborbicab-dev
Section: libdevel
Depends: liborbicab1 (= $VERSION)" ] || fail "liborbicab-dev name, section or depends"
  [ "$(dpkg-deb -f "$run" Package Section)" = "Package: orbicab
Section: utils" ] || fail "orbicab package name or section"
  dpkg-deb -f "$lib" Depends | grep -q 'libc6' || fail "liborbicab1 does not depend on libc6"
  dpkg-deb -f "$run" Depends | grep -q 'libc6' || fail "orbicab does not depend on libc6"
  # The tool links the decoder statically: it needs no liborbicab1.
  if dpkg-deb -f "$run" Depends | grep -q 'liborbicab'; then fail "orbicab depends on liborbicab"; fi
  if readelf -d "$BUILD/cli/orbicab" | grep -q 'liborbicab'; then
    dpkg-deb -f "$run" Depends | grep -q 'liborbicab1' || fail "orbicab links liborbicab.so.1 but does not depend on it"
  fi
  for p in "$lib" "$dev" "$run"; do
    dpkg-deb -f "$p" Description | head -n 1 | grep -qE '^[a-z].{10,}' || fail "$p: no synopsis"
  done
  dpkg-deb -f "$run" Description | grep -q 'creates' || fail "orbicab's description leaves out create"

  # Control files: the library's shlibs entry and ldconfig trigger, and no
  # maintainer scripts anywhere.
  [ "$(control_files "$lib")" = "control md5sums shlibs triggers " ] ||
    fail "liborbicab1 control files: $(control_files "$lib")"
  [ "$(dpkg-deb --ctrl-tarfile "$lib" | tar -x -O ./shlibs)" = "liborbicab 1 liborbicab1 (>= $VERSION)" ] ||
    fail "shlibs entry"
  [ "$(dpkg-deb --ctrl-tarfile "$lib" | tar -x -O ./triggers)" = "activate-noawait ldconfig" ] ||
    fail "ldconfig trigger"
  for p in "$dev" "$run"; do
    [ "$(control_files "$p")" = "control md5sums " ] || fail "$p control files: $(control_files "$p")"
  done

  # Contents: exactly what each install component installs under /usr, and
  # root's; the documentation and a few files named here for certain.
  local component package
  for p in "library:liborbicab1:$lib" "development:liborbicab-dev:$dev" "runtime:orbicab:$run"; do
    IFS=: read -r component package p <<<"$p"
    local staged="$WORK/component/$component"
    DESTDIR="$staged" cmake --install "$BUILD" --prefix /usr --component "$component" >/dev/null
    local want
    want="$(cd "$staged" && find . ! -type d | sed 's|^\./||' | sort)"
    [ "$(package_files "$p")" = "$want" ] ||
      fail "$package contents differ from component $component: $(diff <(package_files "$p") <(echo "$want") | tr '\n' ' ')"
    for f in "usr/share/doc/$package/copyright" "usr/share/doc/$package/changelog.gz"; do
      grep -qx "$f" <<<"$(package_files "$p")" || fail "$package has no $f"
    done
    if dpkg-deb -c "$p" | awk '{print $2}' | grep -qv '^root/root$'; then
      fail "$package holds files not owned by root"
    fi
  done
  local f
  for f in usr/lib/liborbicab.so.1 "usr/lib/liborbicab.so.$VERSION"; do
    grep -qx "$f" <<<"$(package_files "$lib")" || fail "liborbicab1 has no $f"
  done
  for f in usr/include/cab/cab.h usr/include/orbicab/orbicab.h usr/lib/liborbicab.a usr/lib/liborbicab.so usr/lib/pkgconfig/orbicab.pc \
      usr/lib/cmake/Orbicab/OrbicabConfig.cmake; do
    grep -qx "$f" <<<"$(package_files "$dev")" || fail "liborbicab-dev has no $f"
  done
  grep -qx usr/bin/orbicab <<<"$(package_files "$run")" || fail "orbicab has no usr/bin/orbicab"
  if [ -f "$source/docs/orbicab.1" ]; then
    grep -qx usr/share/man/man1/orbicab.1.gz <<<"$(package_files "$run")" ||
      fail "orbicab has no gzipped manual page"
  fi

  # Debian's own checks: warnings are shown, errors fail.
  command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
  local report
  report="$(lintian --tag-display-limit 0 "$lib" "$dev" "$run" 2>&1 | grep -v 'running with root privileges')" || true
  [ -z "$report" ] || echo "$report" >&2
  if grep -q '^E: ' <<<"$report"; then fail "lintian reports errors"; fi

  installed "$source" "$lib" "$dev" "$run"
}

# installed SOURCE PACKAGE...: the packages installed by dpkg into a scratch
# root with its own database, used there, and removed again.
installed() {
  local source="$1"
  shift
  local root="$WORK/root" admin="$WORK/root/var/lib/dpkg"
  mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
  : >"$admin/status"
  : >"$admin/available"
  # Own database: the system's libc and the like are not in it, hence
  # --force-depends; no package has maintainer scripts, so nothing is run in
  # the root.  dpkg wants ldconfig on PATH even so.
  local dpkg=(env PATH="$PATH:/usr/sbin:/sbin" dpkg --instdir="$root" --admindir="$admin"
    --log=/dev/null --force-not-root --force-depends)
  need "dpkg -i" "${dpkg[@]}" -i "$@" >"$WORK/dpkg.log" 2>&1
  local p
  for p in liborbicab1 liborbicab-dev orbicab; do
    [ "$("${dpkg[@]}" -s "$p" 2>/dev/null | sed -n 's/^Status: //p')" = "install ok installed" ] ||
      fail "$p is not installed in the scratch root"
  done
  # The license's text is the last paragraph of the copyright file.
  local copyright="$root/usr/share/doc/orbicab/copyright"
  need "copyright is LICENSE" cmp <(awk '/^License: Expat$/ {start = NR} {line[NR] = $0}
    END {for (i = start + 1; i <= NR; ++i) print line[i]}' "$copyright" | sed 's/^ //; s/^\.$//') \
    <(tail -n +5 "$source/LICENSE")
  grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$source/LICENSE")" "$copyright" ||
    fail "copyright names another holder than LICENSE"
  man_page "$source" "$root/usr"

  # The installed tool on a cabinet of mkcab's.
  test_cabinet || return 0
  local listing
  listing="$("$root/usr/bin/orbicab" list "$WORK/test.cab")" || fail "installed orbicab list"
  grep -q 'words.txt' <<<"$listing" && grep -q 'noise.bin' <<<"$listing" ||
    fail "installed orbicab lists: $listing"
  need "installed orbicab extract" "$root/usr/bin/orbicab" extract -d "$WORK/extracted" \
    "$WORK/test.cab" >/dev/null
  need "extracted words.txt" cmp "$WORK/data/words.txt" "$WORK/extracted/words.txt"
  need "extracted noise.bin" cmp "$WORK/data/noise.bin" "$WORK/extracted/dir/noise.bin"

  # The development files, as an outside program uses them.
  clients "$source" "$root/usr" "$WORK/root-clients"

  need "dpkg -P" "${dpkg[@]}" -P orbicab liborbicab-dev liborbicab1 >>"$WORK/dpkg.log" 2>&1
  local left
  left="$(cd "$root" && find . ! -type d ! -path './var/lib/dpkg/*' | head)"
  [ -z "$left" ] || fail "files left after removal: $left"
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
