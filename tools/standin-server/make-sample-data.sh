#!/usr/bin/env bash
# Writes the stand-in server's sample files into a data folder: spoken audio (espeak-ng + sox),
# feeds, transcripts with word timings, translations, covers and the probe file.
# Usage: make-sample-data.sh DATA_DIR [BASE_URL]   (BASE_URL defaults to http://127.0.0.1:8787)
set -euo pipefail
out=${1:?usage: make-sample-data.sh DATA_DIR [BASE_URL]}
base=${2:-http://127.0.0.1:8787}
mkdir -p "$out"/{audio,feeds,transcripts,images}
printf 'ok' > "$out/probe.bin"

# guid|show|text
episodes=(
  "ses-001|show-slow-english|The lighthouse keeper climbed the stairs every night."
  "ses-002|show-slow-english|It was raining, so we walked slowly under the trees."
  "dns-001|show-daily-news|Today the weather is mild and the markets are calm."
  "dns-002|show-daily-news|Scientists found a new kind of frog in the forest."
  "lnt-001|show-late-night|Welcome to the first night of our late talk show."
)

for entry in "${episodes[@]}"; do
  IFS='|' read -r guid show text <<<"$entry"
  wav=$(mktemp --suffix=.wav)
  espeak-ng -s 130 -w "$wav" "$text"
  sox "$wav" -r 44100 -c 2 "$out/audio/$guid.mp3"
  dur_ms=$(sox --i -D "$out/audio/$guid.mp3" | awk '{printf "%d", $1 * 1000}')
  rm -f "$wav"
  # One line, words spread evenly over the spoken time.
  python3 - "$out/transcripts/$guid.json" "$dur_ms" "$text" <<'PY'
import json, sys
path, dur, text = sys.argv[1], int(sys.argv[2]), sys.argv[3]
words = text.split()
step = dur // max(1, len(words))
line = {"idx": 0, "start_ms": 0, "end_ms": dur, "text": text,
        "words": [{"text": w, "start_ms": i * step, "end_ms": (i + 1) * step} for i, w in enumerate(words)]}
json.dump([line], open(path, "w"), ensure_ascii=False)
PY
  printf '[{"idx": 0, "text": "(%s)"}]' "$guid" > "$out/transcripts/$guid.zh.json"
  cp "$out/transcripts/$guid.zh.json" "$out/transcripts/$guid.ja.json"
done

for show in show-slow-english show-daily-news show-late-night; do
  if command -v convert >/dev/null; then
    convert -size 256x256 "xc:#3a7d44" \
      "$out/images/$show.png"
  fi
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"><channel>'
    echo "<title>$show</title><link>$base</link><description>Sample feed of $show</description>"
    echo "<itunes:image href=\"$base/files/images/$show.png\"/>"
    for entry in "${episodes[@]}"; do
      IFS='|' read -r guid eshow text <<<"$entry"
      [[ $eshow == "$show" ]] || continue
      size=$(stat -c %s "$out/audio/$guid.mp3")
      echo "<item><title>$guid</title><guid isPermaLink=\"false\">$guid</guid><description>$text</description>"
      echo "<pubDate>Fri, 01 Mar 2024 08:00:00 GMT</pubDate><itunes:duration>6</itunes:duration>"
      echo "<enclosure url=\"$base/files/audio/$guid.mp3\" length=\"$size\" type=\"audio/mpeg\"/></item>"
    done
    echo '</channel></rss>'
  } > "$out/feeds/$show.xml"
done
# The version scripts/run compares before it regenerates the folder.
echo 2 > "$out/sample-data.stamp"
echo "sample data written to $out"
