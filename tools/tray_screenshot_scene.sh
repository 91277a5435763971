#!/usr/bin/env bash
# One picture of tools/tray_screenshot.sh, taken inside the desktop rig
# (tests/support/with-desktop.sh): the real program, started hidden in the
# tray against the real server, gets a chat line from a second user and
# shows its balloon; the part of the screen with the tray icon and the
# balloon is saved.
#   tray_screenshot_scene.sh BUILD_DIR qt|dunst|xfce OUT.png
set -euo pipefail
build=$1 desktop=$2 out=$3
tools=$(cd "$(dirname "$0")" && pwd)
pids=()
stop() {
  local status=$?
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  exit "$status"
}
trap stop EXIT

"$build/bin/kestrovia-server" --listen 127.0.0.1 --port 0 2>"$KESTROVIA_RIG_DIR/server.log" &
pids+=($!)
port=
for _ in $(seq 200); do
  port=$(sed -nE 's/.*listening on 127\.0\.0\.1:([0-9]+).*/\1/p' "$KESTROVIA_RIG_DIR/server.log")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "the server did not start" >&2; exit 1; }

# Settings as a user saved them: nick Jana, this server, started minimised.
mkdir -m 700 -p "$XDG_CONFIG_HOME/Trimbalex"
{
  printf 'REGEDIT4\r\n\r\n'
  key() { printf '[HKEY_CURRENT_USER\\Software\\Trimbalex\\Chat\\%s]\r\n%s\r\n\r\n' "$1" "$2"; }
  key Form "$(printf '"Top"=dword:00000064\r\n"Left"=dword:00000064\r\n"Height"=dword:0000018c\r\n"Width"=dword:000001c4\r\n"Maximized"=dword:00000000')"
  key NICK '"Text"="Jana"'
  key Addres '"Text"="127.0.0.1"'
  key FileSound '"Text"="click.wav"'
  key color '"number"=dword:00000000'
  key port "\"number\"=dword:$(printf %08x "$port")"
  for switch in StartMinimalize:1 Bouble:1 StartUp:0 PlaySound:0 WriteTime:0; do
    key "${switch%%:*}" "\"Bool\"=dword:0000000${switch##*:}"
  done
} >"$XDG_CONFIG_HOME/Trimbalex/Chat.reg"

has_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    "string:$1" 2>/dev/null | grep -q true
}
wait_for() {  # wait_for SECONDS COMMAND...
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || { echo "gave up waiting for: $*" >&2; return 1; }
    sleep 0.1
  done
}
case $desktop in
  qt | dunst)
    tint2 -c "$tools/../tests/support/tint2rc" >/dev/null 2>&1 &
    pids+=($!)
    if [ "$desktop" = dunst ]; then
      dunst >/dev/null 2>&1 &  # with the configuration Debian ships
      pids+=($!)
      wait_for 30 has_name org.freedesktop.Notifications
    fi
    ;;
  xfce)
    mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
    cp "$tools/xfce4-panel.xml" "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/"
    xfwm4 --replace >/dev/null 2>&1 &
    pids+=($!)
    xfce4-panel >/dev/null 2>&1 &
    pids+=($!)
    /usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd >/dev/null 2>&1 &
    pids+=($!)
    wait_for 30 has_name org.kde.StatusNotifierWatcher
    wait_for 30 has_name org.freedesktop.Notifications
    ;;
esac
sleep 1  # the tray host settles

"$build/bin/Orbaltine" >"$KESTROVIA_RIG_DIR/program.log" 2>&1 &
pids+=($!)
wait_for 30 grep -q "as Jana" "$KESTROVIA_RIG_DIR/server.log"
sleep 1  # the icon docks

# Pepa says hello, in the chat's Windows-1250.
exec 3<>"/dev/tcp/127.0.0.1/$port"
read -r -N 14 -u 3 _  # "identification"
printf '|0$Pepa$identification|' >&3
wait_for 30 grep -q "as Pepa" "$KESTROVIA_RIG_DIR/server.log"
printf '|255$Pepa$%s|' "$(printf 'Ahoj, dáme si oběd & kávu? <b>:-)</b>' | iconv -f UTF-8 -t CP1250)" >&3
sleep 2  # the balloon shows and settles

case $desktop in
  qt) crop=440x150+840+650 ;;     # the tray at the bottom right, the balloon above it
  dunst) crop=440x150+840+0 ;;    # dunst's balloon at the top right
  xfce) crop=440x150+840+0 ;;     # the panel at the top, the balloon below its tray
esac
import -window root -crop "$crop" +repage "$out"
exec 3>&-
