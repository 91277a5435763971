#!/usr/bin/env bash
# Cross-compiles the Qt-free core and its tests with MinGW-w64 and runs them
# under Wine in a throwaway prefix, so the Win32 code paths are tested too.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$REPO_ROOT"

ensure_packages "${WINDOWS_CORE_PACKAGES[@]}"

configure_and_build build-win -DCMAKE_TOOLCHAIN_FILE="$REPO_ROOT/cmake/mingw-w64.cmake" \
  -DKESTROVIA_CORE_ONLY=ON -DCMAKE_BUILD_TYPE=Release

prefix=$(mktemp -d)
cleanup() {
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
export WINEPREFIX=$prefix WINEDEBUG=-all
unset DISPLAY
# The server first, then the prefix: started the other way round, ctest
# waits on a lingering server.
wineserver -p
wineboot -i </dev/null >/dev/null 2>&1
# A test that fails is run once more: now and then Wine does not start a
# process at all (it fails at once, printing nothing) when many start at
# the same time; a real fault fails both runs.
ctest --test-dir build-win -j "$JOBS" --output-on-failure --timeout 300 --repeat until-pass:2
