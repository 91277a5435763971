#!/usr/bin/env bash
# Makes data/click.wav, the notification sound: 70 ms of a falling two-tone
# ping, 16-bit mono PCM at 44.1 kHz (what every sound service plays), without
# dither so that the file is the same on every run.
#
# The ping is followed by 330 ms of silence. Qt 6.4's sound effect over
# PulseAudio stops its stream as soon as the last bytes are written, which
# drops what the server still buffers (about 150 ms) and never starts a
# sound shorter than the stream's prebuffer at all: the silence is what gets
# dropped instead of the ping.
set -euo pipefail
out=${1:-$(dirname "$0")/../data/click.wav}
sox -D -n -r 44100 -c 1 -b 16 -e signed-integer "$out" \
  synth 0.07 sine 2400-1400 sine 1200-700 remix 1,2 \
  fade q 0.002 0.07 0.05 gain -n -3 pad 0 0.33
