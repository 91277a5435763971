#!/usr/bin/env bash
# Takes the pictures of the tray in the README, each on the desktop tests'
# private X server (tests/support/with-desktop.sh) with the real program and
# server (tools/tray_screenshot_scene.sh): docs/tray.png with Qt's own
# balloon beside tint2's XEmbed tray, docs/tray-dunst.png with dunst's, and
# docs/tray-xfce.png with the Xfce panel and xfce4-notifyd. Needs a build
# (default: build/); installs the lists "test" (the desktop rig, tint2,
# dunst, xfce4-notifyd, ImageMagick) and "tools" (xfwm4, xfce4-panel) of
# scripts/lib/packages.txt.
#   tools/tray_screenshot.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/common.sh"
ensure_packages "${TEST_PACKAGES[@]}" "${TOOLS_PACKAGES[@]}"
build=$(cd "${1:-$root/build}" && pwd)
mkdir -p "$root/docs"
for desktop in qt dunst xfce; do
  out=$root/docs/tray.png
  [ "$desktop" = qt ] || out=$root/docs/tray-$desktop.png
  rm -f "$out"
  # Judged by the picture: the rig's end can report the signal that ended
  # one of its processes.
  QT_QPA_PLATFORM=xcb "$root/tests/support/with-desktop.sh" "$root/tools/tray_screenshot_scene.sh" \
    "$build" "$desktop" "$out" || true
  [ -s "$out" ] || { echo "no picture of the $desktop desktop" >&2; exit 1; }
  echo "$out"
done
