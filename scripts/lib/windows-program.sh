# The program and the server for 64-bit Windows against the MinGW Qt cache
# (mingw-qt.sh), packed as a zip and tested under Wine.
# shellcheck shell=bash

WINDOWS_BUILD_DIR=$REPO_ROOT/build-windows

# -O2 as in the Linux build: GCC 12 at -O3 warns of a false overlap in
# std::string's copy (-Wrestrict), which CI's -Werror would make fatal.
build_windows_program() {
  echo "== building the program and the server for Windows"
  local t0=$SECONDS toolchain=$MINGW_QT_DIR/lib/cmake/Qt6/qt.toolchain.cmake
  local cache=$WINDOWS_BUILD_DIR/cmake/CMakeCache.txt
  # A build against another Qt cache starts afresh: CMake keeps the first
  # toolchain it was given.
  if [ -f "$cache" ] && ! grep -qE "^CMAKE_TOOLCHAIN_FILE:[A-Z]+=$toolchain\$" "$cache"; then
    rm -rf "$WINDOWS_BUILD_DIR/cmake"
  fi
  cmake -S "$REPO_ROOT" -B "$WINDOWS_BUILD_DIR/cmake" -G Ninja "$(werror_flag)" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$REPO_ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" >/dev/null
  cmake --build "$WINDOWS_BUILD_DIR/cmake" -j "$JOBS" --target Orbaltine kestrovia-server
  echo "   built in $((SECONDS - t0)) s"
}

windows_program_version() {
  sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$WINDOWS_BUILD_DIR/cmake/CMakeCache.txt"
}

# Lays the package out in build-windows/Kestrovia-VERSION-win64/ and zips it
# beside; prints the zip's path.
pack_windows_program() {
  local version name stage bin=$WINDOWS_BUILD_DIR/cmake/bin
  version=$(windows_program_version)
  name=Kestrovia-$version-win64
  stage=$WINDOWS_BUILD_DIR/$name
  rm -rf "$stage" "$stage.zip"
  mkdir -p "$stage/translations" "$stage/licenses"
  x86_64-w64-mingw32-strip -o "$stage/Orbaltine.exe" "$bin/Orbaltine.exe"
  x86_64-w64-mingw32-strip -o "$stage/kestrovia-server.exe" "$bin/kestrovia-server.exe"
  cp "$REPO_ROOT/data/click.wav" "$stage/"
  # Qt's own Czech texts (dialog buttons, the colour dialog); qt.conf tells
  # the program that its translations lie beside it.
  cp /usr/share/qt6/translations/qtbase_cs.qm "$stage/translations/"
  printf '[Paths]\r\nPrefix=.\r\nTranslations=translations\r\n' >"$stage/qt.conf"
  sed "s/@VERSION@/$version/g; s/\$/\r/" "$REPO_ROOT/docs/windows/README.txt" >"$stage/README.txt"
  sed 's/\r*$/\r/' "$REPO_ROOT/LICENSE" >"$stage/LICENSE.txt"
  collect_windows_licenses "$stage/licenses"
  (cd "$WINDOWS_BUILD_DIR" && zip -qr9 "$name.zip" "$name")
  echo "$WINDOWS_BUILD_DIR/$name.zip"
}

# The installer of the packed folder (packaging/windows/kestrovia.nsi),
# build-windows/Kestrovia-VERSION-setup.exe; prints its path.
build_windows_installer() {
  local version parts out=$WINDOWS_BUILD_DIR/installer
  version=$(windows_program_version)
  local stage=$WINDOWS_BUILD_DIR/Kestrovia-$version-win64
  local setup=$WINDOWS_BUILD_DIR/Kestrovia-$version-setup.exe
  IFS=. read -r -a parts <<<"$version.0.0.0"
  rm -rf "$out" "$setup"
  mkdir -p "$out"
  sed 's/\r*$/\r/' "$REPO_ROOT/LICENSE" >"$out/LICENSE.txt"
  # What the uninstaller deletes: the packed files by name, then their
  # folders, deepest first (RMDir leaves a folder that is not empty).
  # shellcheck disable=SC2016 # $INSTDIR is the installer's, not the shell's
  (
    cd "$stage" || exit 1
    find . -type f | sort | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|'
    find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|'
  ) >"$out/uninstall-files.nsh"
  makensis -V2 -INPUTCHARSET UTF8 \
    "-DVERSION=$version" "-DVERSION4=${parts[0]}.${parts[1]}.${parts[2]}.${parts[3]}" \
    "-DSTAGE=$stage" "-DLICENSE_FILE=$out/LICENSE.txt" "-DUNINSTALL_LIST=$out/uninstall-files.nsh" \
    "-DICON=$REPO_ROOT/src/shell/windows/kestrovia.ico" "-DOUTFILE=$setup" \
    "-DCOPYRIGHT=$(grep -m1 '^Copyright' "$REPO_ROOT/LICENSE")" \
    "$REPO_ROOT/packaging/windows/kestrovia.nsi" >&2
  echo "$setup"
}

# The licence texts of everything linked into the two programs: Qt (LGPL 3)
# with its bundled libraries, the MinGW-w64 runtime and GCC's libraries, and
# Asio.
collect_windows_licenses() {
  local out=$1 doc
  cp -r "$MINGW_QT_DIR/licenses/." "$out/qt"
  for doc in gcc-mingw-w64-x86-64-posix-runtime mingw-w64-x86-64-dev libasio-dev; do
    [ -f "/usr/share/doc/$doc/copyright" ] && cp "/usr/share/doc/$doc/copyright" "$out/$doc.copyright"
  done
  for doc in LGPL-3 GPL-3; do
    cp "/usr/share/common-licenses/$doc" "$out/$doc.txt"
  done
  python3 "$REPO_ROOT/tools/list_qt_attributions.py" "$out/qt" >"$out/README.txt"
  find "$out" -type f -exec sed -i 's/\r*$/\r/' {} +
}

# Runs the packed program, then the installer, under Wine on a private X
# server, each in a prefix of its own. The program's TLS chat is with the
# Linux server: $1 names it when it must be there (scripts/test built it
# first); without $1, build/bin/kestrovia-server is used when built and the
# step is skipped, saying so, when not.
test_windows_program() {
  local version linux_server=${1:-$REPO_ROOT/build/bin/kestrovia-server} required=${1:+1}
  version=$(windows_program_version)
  echo "== the Windows program under Wine"
  local t0=$SECONDS rc=0
  KESTROVIA_LINUX_SERVER=$linux_server KESTROVIA_LINUX_SERVER_REQUIRED=${required:-0} \
    python3 "$REPO_ROOT/tests/windows/program_under_wine.py" \
    "$WINDOWS_BUILD_DIR/Kestrovia-$version-win64" "$REPO_ROOT/src/shell/tray/images/person-16.png" || rc=$?
  # Exit 77, a tool missing, after the list windows-program was installed:
  # the list lacks the tool's package.
  [ "$rc" = 77 ] && echo "the list windows-program of scripts/lib/packages.txt lacks a package (above)" >&2
  [ "$rc" = 0 ] || return "$rc"
  echo "   tested in $((SECONDS - t0)) s"
  echo "== the Windows installer under Wine"
  t0=$SECONDS
  python3 "$REPO_ROOT/tests/windows/installer_under_wine.py" \
    "$WINDOWS_BUILD_DIR/Kestrovia-$version-setup.exe" || rc=$?
  [ "$rc" = 77 ] && echo "the list windows-program of scripts/lib/packages.txt lacks a package (above)" >&2
  [ "$rc" = 0 ] || return "$rc"
  echo "   tested in $((SECONDS - t0)) s"
}
