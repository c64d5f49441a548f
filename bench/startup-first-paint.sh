#!/usr/bin/env bash
# Start-up to the first page a user can act on: starts the real program under a private Xvfb RUNS
# times (default 5) for each of two profiles and reads the time it logs when that page has painted,
# counted from the start of the process (so loading its libraries counts):
#   empty      a new profile each run: the onboarding page;
#   returning  one profile, onboarded, its update check fresh, seeded by one start before the runs
#              (its databases and caches exist): the main shell with the discover tab.
# The splash (the bootstrap page's first paint) is printed beside it. Prints each run, the medians
# and the load average; target for the first page < 400 ms at a load of 2 or less.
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

# One start in the profile; prints "<splash ms> <first page ms>" or fails with the log's tail.
run_once() { # profile folder, log file
  local profile=$1 log=$2
  HOME="$profile" XDG_CONFIG_HOME="$profile/config" XDG_DATA_HOME="$profile/data" \
    XDG_CACHE_HOME="$profile/cache" "$build/bin/quokka" >"$log" 2>&1 &
  local pid=$! page="" splash=""
  for _ in $(seq 1 600); do
    page=$(sed -n 's/.*\[Startup\] first page [^ ]* painted \([0-9]*\) ms after process start.*/\1/p' "$log" | head -1)
    [ -n "$page" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  splash=$(sed -n 's/.*\[Host\] first paint \([0-9]*\) ms after process start.*/\1/p' "$log" | head -1)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -z "$page" ]; then
    echo "no first page logged (log: $(tail -5 "$log"))" >&2
    return 1
  fi
  echo "${splash:-?} $page"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

returning="$work/returning"
mkdir -p "$returning/data/Wombeck/Quokka"
printf '{"onboarding.completed.v1": true, "minor_mode.prompt_suppressed.v1": true, "app_version.last_checked_at": %s}\n' \
  "$(date +%s%3N)" >"$returning/data/Wombeck/Quokka/quokka_settings.json"
run_once "$returning" "$work/seed.log" >/dev/null

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
verdicts=()
for kind in empty returning; do
  pages=()
  splashes=()
  for run in $(seq 1 "$runs"); do
    profile="$returning"
    if [ "$kind" = empty ]; then
      profile="$work/profile-$run" # empty every time
      mkdir -p "$profile"
    fi
    read -r splash page < <(run_once "$profile" "$work/$kind-$run.log") || exit 1
    echo "$kind run $run: splash after $splash ms, first page after $page ms"
    pages+=("$page")
    splashes+=("$splash")
  done
  m=$(printf '%s\n' "${pages[@]}" | median)
  ms=$(printf '%s\n' "${splashes[@]}" | median)
  verdict=$([ "$m" -lt 400 ] && echo holds || echo MISSED)
  verdicts+=("$kind: first page median $m ms (splash $ms ms), target < 400 ms: $verdict")
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%s\n' "${verdicts[@]}"
