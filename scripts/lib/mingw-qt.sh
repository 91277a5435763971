# A static Qt for 64-bit Windows, cross-built with MinGW-w64 from Debian's own
# source packages, kept in a cache outside the tree.
# shellcheck shell=bash
#
# Sourced after common.sh. Sets MINGW_QT_DIR to the cache folder for the
# current versions and options; mingw_qt_present tells whether it is built,
# ensure_mingw_qt builds it (or unpacks KESTROVIA_MINGW_QT_ARCHIVE, a packed
# cache made by pack_mingw_qt) when it is not.

# Must match the installed host Qt: its moc, rcc and uic build for the target.
# qtbase alone: the sound plays through the system's own service
# (sound_service_win32.cpp), so nothing links Qt Multimedia.
MINGW_QT_BASE_VERSION=6.4.2+dfsg-10

# No ICU (the core converts Windows-1250 itself), no OpenSSL, D-Bus or OpenGL;
# every third-party library bundled so the .exe stands alone.
MINGW_QT_BASE_OPTIONS=(
  -DBUILD_SHARED_LIBS=OFF -DFEATURE_static_runtime=ON -DCMAKE_BUILD_TYPE=Release
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF
  -DFEATURE_pkg_config=OFF -DFEATURE_icu=OFF -DFEATURE_openssl=OFF -DINPUT_openssl=no
  -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF -DFEATURE_zstd=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_libpng=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_freetype=OFF
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_tabletevent=OFF)
# Raise when the build below changes in a way the versions and options do
# not show, so that old caches are not reused (2: without Qt Multimedia).
MINGW_QT_FIXES_REVISION=2

MINGW_QT_CACHE_ROOT=${KESTROVIA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrovia}
mingw_qt_key() {
  printf '%s\n' "$MINGW_QT_BASE_VERSION" "${MINGW_QT_BASE_OPTIONS[@]}" \
    "$MINGW_QT_FIXES_REVISION" | sha256sum | cut -c1-12
}
MINGW_QT_DIR=$MINGW_QT_CACHE_ROOT/qt-6.4.2-mingw64-static-$(mingw_qt_key)

mingw_qt_present() {
  [ -f "$MINGW_QT_DIR/.complete" ]
}

# A deb-src twin of each deb entry of the system's own apt sources, so that
# apt-get source finds the same archive the binaries come from.
ensure_deb_src() {
  local twin=/etc/apt/sources.list.d/kestrovia-deb-src.sources
  if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return 0
  fi
  local f tmp
  tmp=$(mktemp)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$f" >>"$tmp"
    echo >>"$tmp"
  done
  if [ -f /etc/apt/sources.list ]; then
    local legacy=${twin%.sources}.list
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | as_root tee "$legacy" >/dev/null || true
  fi
  if grep -q 'Types: deb-src' "$tmp"; then
    as_root install -m 0644 "$tmp" "$twin"
  fi
  rm -f "$tmp"
  as_root apt-get -o DPkg::Lock::Timeout=600 update -qq
}

# Folder of case aliases for headers: Qt's Windows sources include some
# system headers with capitals where MinGW's names are lower case, and even
# "QUrl.h" for qurl.h,
# which a case-sensitive disk does not find. Given with -idirafter, so real
# names always win.  make_case_aliases SOURCES OUT INCLUDE_DIR...
make_case_aliases() {
  local sources=$1 out=$2 name lower dir found
  shift 2
  mkdir -p "$out"
  grep -rhoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][A-Za-z0-9_./]+[>"]' \
      --include='*.cpp' --include='*.h' --include='*.c' "$sources" \
    | sed -E 's/.*[<"]([^>"]+)[>"]/\1/' | sort -u | while read -r name; do
      lower=$(printf '%s' "$name" | tr 'A-Z' 'a-z')
      [ "$lower" != "$name" ] || continue
      found=
      for dir in "$@"; do
        [ -e "$dir/$name" ] && { found=; break; }
        [ -z "$found" ] && [ -e "$dir/$lower" ] && found=$dir/$lower
      done
      [ -n "$found" ] || continue
      mkdir -p "$out/$(dirname "$name")"
      ln -sf "$found" "$out/$name"
    done
}

# Qt's own build uses the project's MinGW toolchain, without what only the
# project's tests want: a -static link of every program and Wine to run them.
_mingw_qt_toolchain() {
  cat >"$1" <<EOF
include("$REPO_ROOT/cmake/mingw-w64.cmake")
unset(CMAKE_EXE_LINKER_FLAGS_INIT)
unset(CMAKE_CROSSCOMPILING_EMULATOR)
EOF
}

build_mingw_qt() {
  local jobs=${QT_JOBS:-$JOBS}
  # Beside the cache it makes, so that a build for other versions or
  # options (another branch's) never touches it.
  local work=$MINGW_QT_DIR.work
  # Installed in place: Qt's CMake files are relocatable, but the .complete
  # marker, written last, is what makes the folder count as a cache.
  local prefix=$MINGW_QT_DIR
  rm -rf "$work" "$prefix"
  mkdir -p "$work/src"
  ensure_deb_src
  echo "== fetching the Qt sources ($MINGW_QT_BASE_VERSION)"
  (cd "$work/src" && apt-get source -qq "qt6-base=$MINGW_QT_BASE_VERSION" >/dev/null)
  local base
  base=$(find "$work/src" -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
  [ -n "$base" ] || { echo "Qt sources not unpacked" >&2; return 1; }
  local mingw_include=/usr/x86_64-w64-mingw32/include
  make_case_aliases "$base/src" "$work/aliases" "$mingw_include"
  _mingw_qt_toolchain "$work/toolchain.cmake"
  local cflags="-idirafter $work/aliases"

  echo "== building qtbase for Windows (7 minutes with 10 jobs on an idle machine, 27 with 2)"
  local t0=$SECONDS
  cmake -S "$base" -B "$work/build-base" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cflags" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++ "${MINGW_QT_BASE_OPTIONS[@]}" >"$work/configure-base.log"
  cmake --build "$work/build-base" -j "$jobs" >"$work/build-base.log" \
    || { tail -40 "$work/build-base.log" >&2; return 1; }
  cmake --install "$work/build-base" >/dev/null
  echo "   qtbase: $((SECONDS - t0)) s"

  # The licence texts travel with the package.
  mkdir -p "$prefix/licenses"
  cp "$base/debian/copyright" "$prefix/licenses/qt6-base.copyright"
  echo "qt6-base $MINGW_QT_BASE_VERSION" >"$prefix/licenses/qt-sources.txt"
  cp "$base"/LICENSES/*.txt "$prefix/licenses/" 2>/dev/null || true
  find "$base/src/3rdparty" -maxdepth 3 -type f \( -iname 'LICENSE*' -o -iname 'COPYING*' \
      -o -iname 'FTL.TXT' -o -iname 'README' -o -name 'qt_attribution.json' \) -print0 \
    | while IFS= read -r -d '' f; do
        rel=${f#"$base/src/3rdparty/"}
        mkdir -p "$prefix/licenses/3rdparty/$(dirname "$rel")"
        cp "$f" "$prefix/licenses/3rdparty/$rel"
      done

  echo "$(mingw_qt_key) $MINGW_QT_BASE_VERSION" >"$prefix/.complete"
  rm -rf "$work"
}

# Unpacks a packed cache, or builds the Qt, unless the cache is there.
ensure_mingw_qt() {
  mingw_qt_present && return 0
  ensure_packages "${MINGW_QT_PACKAGES[@]}"
  if [ -n "${KESTROVIA_MINGW_QT_ARCHIVE:-}" ]; then
    echo "== unpacking $KESTROVIA_MINGW_QT_ARCHIVE"
    local tmp=$MINGW_QT_DIR.partial
    rm -rf "$tmp" && mkdir -p "$tmp"
    tar -xJf "$KESTROVIA_MINGW_QT_ARCHIVE" -C "$tmp" --strip-components=1
    [ -f "$tmp/.complete" ] || { echo "$KESTROVIA_MINGW_QT_ARCHIVE is no packed Qt cache" >&2; return 1; }
    local key
    read -r key _ <"$tmp/.complete"
    [ "$key" = "$(mingw_qt_key)" ] \
      || echo "warning: $KESTROVIA_MINGW_QT_ARCHIVE was built with other versions or options ($key)" >&2
    rm -rf "$MINGW_QT_DIR" && mv "$tmp" "$MINGW_QT_DIR"
    return 0
  fi
  build_mingw_qt
}

# pack_mingw_qt FILE: writes the cache as .tar.xz for KESTROVIA_MINGW_QT_ARCHIVE.
pack_mingw_qt() {
  tar -I 'xz -T0' -cf "$1" -C "$(dirname "$MINGW_QT_DIR")" "$(basename "$MINGW_QT_DIR")"
}
