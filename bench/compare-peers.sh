#!/usr/bin/env bash
# Runs Quokka's engines beside the programs a user would otherwise pick, one after the other in the
# same moment, and prints each figure with its ratio and target:
#   feeds   generated 5,000-item feeds to the cache file, against python3-feedparser's parse;
#   MDict   open, 1000 cold and 1000 warm lookups in generated 600,000-key dictionaries, against
#           the npm reader js-mdict (left out when it is not installed);
#   decode  a generated 60-minute 44.1 kHz MP3 to 8 kHz mono f32, against the ffmpeg command.
# The peers come from `QUOKKA_BENCH_PEERS=1 scripts/install-deps`. Inputs are generated once into
# QUOKKA_PEERS_DIR (default /tmp/quokka-peers) and reused. On a shared, loaded machine read the
# ratios: both sides of each ratio ran in the same minute. Every command runs pinned to one core,
# QUOKKA_BENCH_CORE (default 0), so that no side gains from threads the other does not use.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${QUOKKA_BUILD_DIR:-$root/build}"
work="${QUOKKA_PEERS_DIR:-/tmp/quokka-peers}"
peers="${QUOKKA_BENCH_PEERS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quokka-bench-peers}"

QUOKKA_BENCH_PEERS=1 "$root/scripts/install-deps"
[ -f "$build/build.ninja" ] || "$root/scripts/build"
cmake --build "$build" --parallel "${QUOKKA_BUILD_JOBS:-$(nproc)}" --target qk-engine-bench qk-pcm-decode
engine="$build/bin/qk-engine-bench"
mkdir -p "$work"
cd "$work"

# The value of NAME in a line of name=value words.
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p" | head -1; }
# Each command runs QUOKKA_BENCH_RUNS times (default 3) and every figure is the median of its runs:
# one run on a shared machine can land on a stall of its own.
runs="${QUOKKA_BENCH_RUNS:-3}"
pin="taskset -c ${QUOKKA_BENCH_CORE:-0}"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The median of each name=value word over the lines read, in the order of the first line.
median_words() {
  awk '{ for (i = 1; i <= NF; i++) { split($i, kv, "="); if (!(kv[1] in count)) order[++n] = kv[1]
                                     values[kv[1], ++count[kv[1]]] = kv[2] } }
       END { for (j = 1; j <= n; j++) { k = order[j]; m = count[k]
               for (a = 1; a <= m; a++) v[a] = values[k, a]
               for (a = 1; a <= m; a++) for (b = a + 1; b <= m; b++) if (v[b] + 0 < v[a] + 0) { t = v[a]; v[a] = v[b]; v[b] = t }
               printf "%s%s=%s", (j > 1 ? " " : ""), k, v[int((m + 1) / 2)] }
             print "" }'
}
# Runs a command; out.txt holds the medians of what it printed, SECONDS_TAKEN, CPU_TAKEN (user and
# system) and PEAK_MIB (the whole process, from /usr/bin/time) the medians of its time, CPU time and
# peak.
timed() {
  : >"$work/runs.txt"
  : >"$work/times.txt"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M %U %S' -o "$work/time.txt" "$@" >"$work/out.txt"
    cat "$work/out.txt" >>"$work/runs.txt"
    cat "$work/time.txt" >>"$work/times.txt"
  done
  median_words <"$work/runs.txt" >"$work/out.txt"
  SECONDS_TAKEN=$(awk '{ print $1 }' "$work/times.txt" | median)
  CPU_TAKEN=$(awk '{ printf "%.2f\n", $3 + $4 }' "$work/times.txt" | median)
  PEAK_MIB=$(awk '{ print $2 }' "$work/times.txt" | median | awk '{ printf "%.1f", $1 / 1024 }')
}
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
verdict() { awk "BEGIN { print ($1) ? \"holds\" : \"MISSED\" }"; }
rows=()
row() { rows+=("$(printf '%-44s %-22s %-22s %-10s %s' "$1" "$2" "$3" "$4" "$5")"); }

# ---- Feeds ----
# Two generated 5,000-item feeds: one whose items carry a second HTML body (content:encoded, which
# feedparser cleans and Quokka does not read) and one without it. Like for like, on one core:
#   in-process     CPU time of the work itself: Quokka's parse and cache file (every thread) against
#                  feedparser.parse, each timed inside its own process after its start;
#   whole process  the same work with each program's start, from /usr/bin/time.
[ -f feed-5000.xml ] || "$engine" make-feed feed-5000.xml 5000 >/dev/null
[ -f feed-5000-single.xml ] || "$engine" make-feed feed-5000-single.xml 5000 single >/dev/null
cat >peer-feed.py <<'PY'
# feedparser doing what qk-engine-bench feed does in-process: the body is read, then parsed.
import sys, time
import feedparser
body = open(sys.argv[1], "rb").read()
wall, cpu = time.perf_counter(), time.process_time()
parsed = feedparser.parse(body)
print("items=%d parse_s=%.3f parse_cpu_s=%.3f" % (len(parsed.entries), time.perf_counter() - wall,
                                                  time.process_time() - cpu))
PY
feed_rows() {
  local label=$1 xml=$2 ours peer ours_whole ratio
  # A new cache folder for every run.
  timed $pin sh -c 'rm -rf feed-cache && mkdir feed-cache && exec "$0" feed "$1" feed-cache' "$engine" "$xml"
  ours=$(cat out.txt)
  ours_whole=$SECONDS_TAKEN
  timed $pin /usr/bin/python3 peer-feed.py "$xml"
  peer=$(cat out.txt)
  ratio=$(calc "$(field "$peer" parse_cpu_s) / $(field "$ours" total_cpu_s)")
  row "feed $label ($(calc "$(field "$ours" body_bytes) / 1048576") MB): in-process CPU" \
    "$(field "$ours" total_cpu_s) s (parse $(field "$ours" parse_cpu_s))" \
    "feedparser $(field "$peer" parse_cpu_s) s" "${ratio}x" "target >= 60x: $(verdict "$ratio >= 60")"
  row "feed $label: in-process wall" "$(field "$ours" total_s) s (parse $(field "$ours" parse_s))" \
    "feedparser $(field "$peer" parse_s) s" "$(calc "$(field "$peer" parse_s) / $(field "$ours" total_s)")x" \
    "(the cache file's wait for the disk included)"
  row "feed $label: whole process" "$ours_whole s" "feedparser $SECONDS_TAKEN s" \
    "$(calc "$SECONDS_TAKEN / $ours_whole")x" ""
  local peak
  peak=$(field "$ours" peak_over_body)
  row "feed $label: peak memory over the body" "${peak}x" "" "" "target < 3x: $(verdict "$peak < 3")"
}
feed_rows "5,000 items, two HTML bodies" feed-5000.xml
feed_rows "5,000 items, one HTML body" feed-5000-single.xml

# ---- MDict ----
# Two generated dictionaries of 600,000 keys and about 76 MB: records that read like definitions
# (the targets), and records of random letters, the slowest input inflating can get (for the record).
[ -f dict-600k-definitions-v2.mdx ] ||
  "$engine" make-mdict dict-600k-definitions-v2.mdx 600000 keys-definitions-v2.txt >/dev/null
[ -f dict-600k-letters-v2.mdx ] || "$engine" make-mdict dict-600k-letters-v2.mdx 600000 keys-letters-v2.txt letters >/dev/null
cat >peer-mdict.cjs <<'JS'
// The npm MDict reader doing what qk-engine-bench mdict does: open, 1000 cold lookups, 1000 warm.
const path = require('path');
const fs = require('fs');
const { MDX } = require(path.join(process.argv[2], 'node_modules', 'js-mdict'));
const keys = fs.readFileSync(process.argv[4], 'utf8').split('\n').filter((k) => k.length > 0);
const now = () => Number(process.hrtime.bigint()) / 1e9;
const t0 = now();
const dict = new MDX(process.argv[3]);
const t1 = now();
let found = 0;
for (const k of keys) if (dict.lookup(k).definition) found++;
const t2 = now();
const recent = keys.slice(-200);
for (let i = 0; i < 1000; i++) dict.lookup(recent[i % recent.length]);
const t3 = now();
console.log(`found=${found} open_s=${(t1 - t0).toFixed(3)} cold_s=${(t2 - t1).toFixed(3)} warm_s=${(t3 - t2).toFixed(3)}`);
JS
# mdict_rows LABEL MDX KEYS TARGETS: open, cold and warm lookups and peak memory, against the npm
# peer when it is installed; TARGETS=1 judges them.
mdict_rows() {
  local label=$1 mdx=$2 keys=$3 targets=$4 ours ours_peak open cold warm peer peer_open
  timed $pin "$engine" mdict "$mdx" "$keys"
  ours=$(cat out.txt)
  ours_peak=$PEAK_MIB
  open=$(field "$ours" open_s)
  cold=$(field "$ours" cold_s)
  warm=$(field "$ours" warm_s)
  judge() { [ "$targets" = 1 ] && echo "$1: $(verdict "$2")" || echo "(worst case, no target)"; }
  if [ -d "$peers/node_modules/js-mdict" ]; then
    timed $pin node peer-mdict.cjs "$peers" "$mdx" "$keys"
    peer=$(cat out.txt)
    peer_open=$(field "$peer" open_s)
    local ratio
    ratio=$(calc "$open / $peer_open")
    row "mdict $label: open" "$open s" "js-mdict $peer_open s" "${ratio}x" \
      "$(judge "target <= 0.15 s, < 0.1x" "$open <= 0.15 && $ratio < 0.1")"
    row "mdict $label: 1000 cold lookups" "$cold s" "js-mdict $(field "$peer" cold_s) s" \
      "$(calc "$cold / $(field "$peer" cold_s)")x" "$(judge "target < 0.1 s" "$cold < 0.1")"
    row "mdict $label: 1000 warm lookups" "$warm s" "js-mdict $(field "$peer" warm_s) s" \
      "$(calc "$warm / $(field "$peer" warm_s)")x" ""
    row "mdict $label: peak memory" "$ours_peak MiB" "js-mdict $PEAK_MIB MiB" "" \
      "$(judge "target < 120 MiB" "$ours_peak < 120")"
  else
    row "mdict $label: open / cold / warm (no npm peer)" "$open / $cold / $warm s" "" "" \
      "$(judge "open <= 0.15 s, cold < 0.1 s" "$open <= 0.15 && $cold < 0.1")"
    row "mdict $label: peak memory" "$ours_peak MiB" "" "" "$(judge "target < 120 MiB" "$ours_peak < 120")"
  fi
}
mdict_rows "definitions" dict-600k-definitions-v2.mdx keys-definitions-v2.txt 1
mdict_rows "random letters" dict-600k-letters-v2.mdx keys-letters-v2.txt 0

# ---- Decode ----
if [ ! -f episode-60min.mp3 ]; then
  ffmpeg -v error -y -f lavfi -i "anoisesrc=d=3600:c=pink:r=44100:a=0.3" -f lavfi -i "sine=f=440:d=3600:r=44100" \
    -filter_complex "[0][1]amerge=inputs=2[a]" -map "[a]" -ac 2 -c:a libmp3lame -b:a 128k episode-60min.tmp.mp3
  mv episode-60min.tmp.mp3 episode-60min.mp3
fi
timed $pin "$build/bin/qk-pcm-decode" episode-60min.mp3 decoded-quokka.f32
ours_s=$SECONDS_TAKEN
ours_cpu=$CPU_TAKEN
ours_peak=$PEAK_MIB
timed $pin ffmpeg -v error -y -i episode-60min.mp3 -f f32le -ac 1 -ar 8000 decoded-ffmpeg.f32
ratio=$(calc "$ours_cpu / $CPU_TAKEN")
row "decode 60 min MP3 -> 8 kHz mono f32: CPU" "$ours_cpu s" "ffmpeg $CPU_TAKEN s" "${ratio}x" \
  "target <= 1.0x: $(verdict "$ratio <= 1.0")"
row "decode: wall on the one core" "$ours_s s" "ffmpeg $SECONDS_TAKEN s" "$(calc "$ours_s / $SECONDS_TAKEN")x" ""
row "decode resident memory" "$ours_peak MiB" "ffmpeg $PEAK_MIB MiB" "" \
  "target <= ffmpeg + 16 MiB: $(verdict "$ours_peak <= $PEAK_MIB + 16")"
rm -f decoded-quokka.f32 decoded-ffmpeg.f32

echo "medians of $runs runs each"
printf '%-44s %-22s %-22s %-10s %s\n' "work" "Quokka" "peer" "ratio" "target"
printf '%s\n' "${rows[@]}"
