#!/bin/sh
# A private PulseAudio server for tests and benchmarks.
#
#   pulse.sh start DIR [OWNER_PID]   server on DIR/pulse/native (set XDG_RUNTIME_DIR=DIR),
#                                    a null sink "null" as default, and a low-latency
#                                    parec of its monitor into DIR/monitor.raw
#                                    (s16le, 48 kHz, stereo)
#   pulse.sh stop DIR                stops both
#
# With OWNER_PID, a watchdog stops them once that process is gone, so that a
# test killed half-way leaves nothing running.
set -eu
cmd=$1 dir=$2 owner=${3:-}

# alive PID: running and not a zombie (our children are reaped by whoever
# adopted them, maybe late)
alive() {
  st=$(ps -o stat= -p "$1" 2>/dev/null) && [ "${st#Z}" = "$st" ]
}

stop() {
  for p in "$dir/parec.pid" "$dir/pulse.pid" "$dir/watchdog.pid"; do
    # The watchdog removes its own file as it leaves: gone meanwhile is fine.
    pid=$(cat "$p" 2>/dev/null) || continue
    rm -f "$p"
    kill "$pid" 2>/dev/null || true
    # wait for it to go, so that the next start finds the socket free
    i=0
    while alive "$pid" && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done
  done
  rm -rf "$dir/pulse"
}

case $cmd in
start)
  mkdir -p -m700 "$dir"
  export XDG_RUNTIME_DIR="$dir" HOME="$dir" PULSE_CLIENTCONFIG="$dir/client.conf"
  printf 'autospawn = no\n' > "$dir/client.conf"
  printf '%s\n' 'load-module module-null-sink sink_name=null rate=48000 channels=2' \
    'load-module module-native-protocol-unix auth-anonymous=1' 'set-default-sink null' > "$dir/test.pa"
  pulseaudio -n -F "$dir/test.pa" --exit-idle-time=-1 --daemonize=no --log-target=file:"$dir/pulse.log" \
    </dev/null >/dev/null 2>&1 &
  echo $! > "$dir/pulse.pid"
  i=0
  until pactl info >/dev/null 2>&1; do
    i=$((i + 1))
    if [ $i -gt 600 ] || ! alive "$(cat "$dir/pulse.pid")"; then
      echo "pulse.sh: the server did not start (see $dir/pulse.log)" >&2
      stop
      exit 1
    fi
    sleep 0.05
  done
  # A low-latency reader from the start: without it the null sink runs with
  # a 2 s latency and drains slowly.
  parec -d null.monitor --latency-msec=20 --raw --format=s16le --rate=48000 --channels=2 \
    > "$dir/monitor.raw" 2>/dev/null </dev/null &
  echo $! > "$dir/parec.pid"
  if [ -n "$owner" ]; then
    (
      while alive "$owner" && [ -f "$dir/pulse.pid" ]; do sleep 1; done
      rm -f "$dir/watchdog.pid"
      [ -f "$dir/pulse.pid" ] && "$0" stop "$dir"
    ) </dev/null >/dev/null 2>&1 &
    echo $! > "$dir/watchdog.pid"
  fi
  ;;
stop)
  stop
  ;;
*)
  echo "usage: $0 start|stop DIR [OWNER_PID]" >&2
  exit 2
  ;;
esac
