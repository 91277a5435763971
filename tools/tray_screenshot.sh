#!/usr/bin/env bash
# Takes docs/tray.png, the tray icon with a balloon, on the desktop tests'
# private X server with tint2 as the tray. Needs a build (default: build/).
#   tools/tray_screenshot.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
mkdir -p "$root/docs"
QT_QPA_PLATFORM=xcb KESTROVIA_TINT2RC="$root/tests/shell/tray/tint2rc" \
KESTROVIA_TRAY_SCREENSHOT="$root/docs/tray.png" \
  "$root/tests/support/with-desktop.sh" "$build/bin/tray_desktop_test" balloonAndClicks
