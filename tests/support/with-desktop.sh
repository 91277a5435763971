#!/usr/bin/env bash
# Runs a command inside a private desktop: its own X server (Xvfb on a free
# display), session bus and window manager, and with --sound its own
# PulseAudio server with a null sink ("testsink", whose monitor records what
# was played). --no-display leaves out the X server and the window manager;
# --wayland puts a headless Wayland compositor (weston) in their place.
# The tray host is left to the command, so that it can start, stop and
# restart it. Everything started here is ended here, by PID. Exits 77 (a skip
# for CTest) when a piece of the desktop is not installed, or 1 with
# KESTROVIA_DESKTOP_RIG_REQUIRED set: scripts/test installs every piece, so
# there a missing one is a package that the list "test" lacks.
#
#   with-desktop.sh [--sound] [--no-display | --wayland] [--] COMMAND [ARGS...]
set -uo pipefail

want_sound=0
want_display=1
want_wayland=0
while [ $# -gt 0 ]; do
  case $1 in
    --sound) want_sound=1; shift ;;
    --no-display) want_display=0; shift ;;
    --wayland) want_display=0 want_wayland=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--sound] [--no-display | --wayland] [--] COMMAND [ARGS...]" >&2; exit 2; }

needed=(dbus-daemon)
[ "$want_display" = 1 ] && needed+=(Xvfb xdpyinfo xprop openbox)
[ "$want_wayland" = 1 ] && needed+=(weston)
[ "$want_sound" = 1 ] && needed+=(pulseaudio pactl parecord sox)
for tool in "${needed[@]}"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    if [ -n "${KESTROVIA_DESKTOP_RIG_REQUIRED:-}" ]; then
      echo "FAIL: '$tool' is not installed, though the packages of the list \"test\" of scripts/lib/packages.txt are: that list lacks its package"
      exit 1
    fi
    echo "SKIP: '$tool' is not installed; the desktop rig needs ${needed[*]} (the list \"test\" of scripts/lib/packages.txt names the packages)"
    exit 77
  fi
done

rig=$(mktemp -d "${TMPDIR:-/tmp}/kestrovia-desktop.XXXXXX")
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null
    wait "${pids[i]}" 2>/dev/null
  done
  rm -rf "$rig"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# wait_for SECONDS COMMAND...: polls until COMMAND succeeds.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

mkdir -m 700 "$rig/runtime" "$rig/config" "$rig/home"
export XDG_RUNTIME_DIR=$rig/runtime XDG_CONFIG_HOME=$rig/config HOME=$rig/home
unset WAYLAND_DISPLAY XDG_SESSION_TYPE SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS PULSE_SERVER

if [ "$want_display" = 1 ]; then
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$rig/display" 2>"$rig/xvfb.log" &
pids+=($!)
if ! wait_for 30 grep -q '[0-9]' "$rig/display"; then
  echo "Xvfb did not start:" >&2; cat "$rig/xvfb.log" >&2; exit 1
fi
export DISPLAY=:$(tr -dc '0-9' <"$rig/display")
wait_for 30 xdpyinfo || { echo "X server $DISPLAY does not answer" >&2; exit 1; }
else
  unset DISPLAY
fi

if [ "$want_wayland" = 1 ]; then
  weston --backend=headless-backend.so --socket=wayland-kestrovia --idle-time=0 >"$rig/weston.log" 2>&1 &
  pids+=($!)
  wait_for 30 test -S "$XDG_RUNTIME_DIR/wayland-kestrovia" || { echo "weston did not start:" >&2; cat "$rig/weston.log" >&2; exit 1; }
  export WAYLAND_DISPLAY=wayland-kestrovia
fi

dbus-daemon --session --nofork --nopidfile --address="unix:path=$rig/bus" 2>"$rig/dbus.log" &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS=unix:path=$rig/bus
wait_for 30 test -S "$rig/bus" || { echo "the session bus did not start" >&2; exit 1; }

# The window manager sometimes fails to open a display that has just started
# answering, on a loaded machine: it is started again a few times.
wm_started() {
  local wm=$1 deadline=$((SECONDS + 30))
  while [ $SECONDS -lt $deadline ]; do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
    kill -0 "$wm" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
if [ "$want_display" = 1 ]; then
for attempt in 1 2 3; do
  openbox --sm-disable >"$rig/openbox.log" 2>&1 &
  pids+=($!)
  wm_started "$!" && break
  if [ "$attempt" = 3 ]; then
    echo "openbox did not start:" >&2; cat "$rig/openbox.log" >&2; exit 1
  fi
  sleep 0.5
done
fi

if [ "$want_sound" = 1 ]; then
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no \
    -L module-native-protocol-unix -L "module-null-sink sink_name=testsink" \
    >"$rig/pulse.log" 2>&1 &
  pids+=($!)
  wait_for 30 pactl info || { echo "PulseAudio did not start:" >&2; cat "$rig/pulse.log" >&2; exit 1; }
  pactl set-default-sink testsink >/dev/null
  export KESTROVIA_TEST_SINK=testsink
fi

export KESTROVIA_RIG_DIR=$rig
"$@"
