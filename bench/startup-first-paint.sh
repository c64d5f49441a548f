#!/usr/bin/env bash
# Start-up to the first painted window: starts the real program on an empty profile under a private
# Xvfb, RUNS times (default 5), and reads the time it logs at its first paint, counted from the start
# of the process (so loading its libraries counts). Prints each run and the median; target 400 ms.
# No server is needed: with no network the program paints all the same. Everything started here is
# ended here by its PID.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QUOKKA_BUILD_DIR:-$root/build}"
runs="${1:-5}"
[ -x "$build/bin/quokka" ] || "$root/scripts/build"

work=$(mktemp -d /tmp/quokka-startup.XXXXXX)
chmod 0700 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

display=""
for n in $(seq 150 199); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done
export DISPLAY="$display" QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

times=()
for run in $(seq 1 "$runs"); do
  profile="$work/profile-$run" # empty every time
  mkdir -p "$profile"
  log="$work/run-$run.log"
  HOME="$profile" XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data" \
    XDG_CACHE_HOME="$profile/cache" "$build/bin/quokka" >"$log" 2>&1 &
  pid=$!
  ms=""
  for _ in $(seq 1 300); do
    ms=$(sed -n 's/.*\[Host\] first paint \([0-9]*\) ms after process start.*/\1/p' "$log" | head -1)
    [ -n "$ms" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -z "$ms" ]; then
    echo "run $run: no first paint logged (log: $(tail -5 "$log"))"
    exit 1
  fi
  echo "run $run: first paint after $ms ms"
  times+=("$ms")
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
verdict=$([ "$median" -lt 400 ] && echo holds || echo MISSED)
echo "first paint, median of $runs: $median ms (target < 400 ms: $verdict)"
