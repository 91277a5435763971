#!/usr/bin/env bash
# Takes docs/settings-dialog.png and docs/settings-dialog-scale2.png: the
# settings dialog of a first start at scale 1 and 2, on the desktop tests'
# private X server. Needs a build (default: build/).
#   tools/dialog_screenshot.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
mkdir -p "$root/docs"
shoot() {
  local scale=$1 out=$2
  QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$root/tests/support/with-desktop.sh" bash -c '
    "$0" & program=$!
    for _ in $(seq 200); do
      id=$(xdotool search --name "^Nastavení$" 2>/dev/null | head -1) && [ -n "$id" ] &&
        xwininfo -id "$id" | grep -q IsViewable && break
      sleep 0.05
    done
    sleep 0.5  # let it paint
    import -window "$id" -frame "$1"
    kill "$program"; wait "$program" 2>/dev/null || true' "$build/bin/Orbaltine" "$out"
}
shoot 1 "$root/docs/settings-dialog.png"
shoot 2 "$root/docs/settings-dialog-scale2.png"
