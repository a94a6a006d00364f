#!/bin/sh
# Sound player figures: cost of a play_sound call, and latency from the request
# to the first sound at a private PulseAudio server's null sink.
#   bench/sound.sh [BUILD_DIR]     (default build/demo, else build/debug)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-}
if [ -z "$build" ]; then
  if [ -d "$root/build/demo" ]; then build=$root/build/demo; else build=$root/build/debug; fi
fi
cmake --build "$build" --target sound_bench -j2 >/dev/null
bench=$(find "$build" -name sound_bench -type f -perm -u+x | head -n 1)

echo "== play_sound call cost ($(basename "$build"))"
"$bench" calls

dir=$(mktemp -d /tmp/veltrana-bench-sound.XXXXXX)
trap '"$root/tests/sound/pulse.sh" stop "$dir"; rm -rf "$dir"' EXIT
"$root/tests/sound/pulse.sh" start "$dir" $$
echo "== latency at the sink monitor"
XDG_RUNTIME_DIR=$dir HOME=$dir PULSE_CLIENTCONFIG=$dir/client.conf "$bench" latency
