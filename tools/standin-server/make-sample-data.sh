#!/usr/bin/env bash
# Writes the stand-in server's sample files into a data folder: spoken audio (espeak-ng + sox),
# feeds, transcripts with word timings, translations, covers, the probe file and a small MDict
# dictionary of our own (mdict/sample/, and the same files as mdict/sample.zip).
# Episode ses-003 is a four-minute 440 Hz tone, long enough for timers and speed changes to show.
# Episode adb-001 is about six minutes of speech whose served audio carries a 47.5 s ad in another
# voice; its reference fingerprint is made from the audio without the ad with the build's tools.
# Usage: make-sample-data.sh DATA_DIR [BASE_URL]   (BASE_URL defaults to http://127.0.0.1:8787)
#        make-sample-data.sh --stamp                print the stamp of this generator
# The stamp is written last, to DATA_DIR/sample-data.stamp: a folder with another stamp (or none) was
# made by another generator, or not finished. Change it whenever the data this script makes changes.
# The tools come from QUOKKA_BUILD_DIR/bin (default: build/ next to the sources).
set -euo pipefail
stamp="quokka-sample-data 8"
if [ "${1:-}" = "--stamp" ]; then
  echo "$stamp"
  exit 0
fi
out=${1:?usage: make-sample-data.sh DATA_DIR [BASE_URL]}
base=${2:-http://127.0.0.1:8787}
here=$(cd "$(dirname "$0")" && pwd)
bin="${QUOKKA_BUILD_DIR:-$here/../../build}/bin"
mkdir -p "$out"/{audio,feeds,transcripts,images,fingerprints}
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
  printf '[{"idx": 0, "text": "(%s)"}]' "$guid" > "$out/transcripts/$guid.zh-Hans.json"
  cp "$out/transcripts/$guid.zh-Hans.json" "$out/transcripts/$guid.ja.json"
done

# adb-001: a small table of sentences with their translations, read by four voices in turn.
# english|chinese|japanese
lines=(
  "The old bridge crossed the river near the mill.|老桥在磨坊附近横跨河流。|古い橋は水車小屋の近くで川を渡っていた。"
  "Every morning the baker opened his shop at six.|每天早上面包师六点开店。|毎朝パン屋は六時に店を開けた。"
  "A small dog waited patiently by the gate.|一只小狗在门边耐心地等着。|小さな犬が門のそばで辛抱強く待っていた。"
  "The children painted the fence bright yellow.|孩子们把篱笆漆成了亮黄色。|子どもたちは柵を明るい黄色に塗った。"
  "She kept her grandmother's letters in a wooden box.|她把祖母的信放在一个木盒里。|彼女は祖母の手紙を木の箱にしまっていた。"
  "The train was late because of the heavy snow.|因为大雪火车晚点了。|大雪のせいで列車が遅れた。"
  "We found a quiet table at the back of the café.|我们在咖啡馆后面找到一张安静的桌子。|私たちはカフェの奥に静かな席を見つけた。"
  "His brother repaired old radios in the garage.|他的哥哥在车库里修理旧收音机。|彼の兄はガレージで古いラジオを修理した。"
  "The museum closes early on the first Monday.|博物馆在第一个星期一提早关门。|博物館は第一月曜日は早く閉まる。"
  "Clouds gathered over the hills before the storm.|暴风雨来临前，云聚集在山丘上。|嵐の前に丘の上に雲が集まった。"
  "My neighbour grows tomatoes on her balcony.|我的邻居在阳台上种西红柿。|隣人はベランダでトマトを育てている。"
  "The teacher read a story about a brave fox.|老师读了一个关于勇敢狐狸的故事。|先生は勇敢なキツネの話を読んだ。"
  "They walked along the beach until sunset.|他们沿着海滩一直走到日落。|彼らは日が沈むまで浜辺を歩いた。"
  "The library lent out more books this winter.|今年冬天图书馆借出了更多的书。|図書館はこの冬、より多くの本を貸し出した。"
  "A strong wind blew the hat off his head.|一阵大风把他的帽子吹掉了。|強い風が彼の帽子を吹き飛ばした。"
  "The soup tasted better on the second day.|汤第二天尝起来更好喝。|スープは二日目のほうがおいしかった。"
  "Our flight landed safely in the early evening.|我们的航班在傍晚安全降落。|私たちの便は夕方早くに無事着陸した。"
  "He learned to play the violin at the age of forty.|他四十岁时学会了拉小提琴。|彼は四十歳でバイオリンを弾けるようになった。"
  "The farmer counted his sheep twice that night.|那天晚上农夫数了两遍他的羊。|その夜、農夫は羊を二度数えた。"
  "Lanterns lit the narrow street during the festival.|节日期间灯笼照亮了狭窄的街道。|祭りの間、提灯が狭い通りを照らした。"
  "The recipe needs two eggs and a cup of milk.|这个食谱需要两个鸡蛋和一杯牛奶。|このレシピには卵二個と牛乳一杯が必要だ。"
  "She forgot her umbrella on the bus again.|她又把伞忘在公交车上了。|彼女はまたバスに傘を忘れた。"
  "The mountain path was steep but beautiful.|山路很陡，但很美。|山道は険しかったが美しかった。"
  "At night the city looked like a field of stars.|夜里这座城市看起来像一片星海。|夜の街は星の野原のように見えた。"
)
voices=("en-us" "en-gb" "en-gb-scotland" "en-029")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sox -n -r 22050 -c 1 "$work/gap.wav" trim 0 0.5
table="$work/table.tsv"
: > "$table"
parts=()
n=0
for voice in "${voices[@]}"; do
  for entry in "${lines[@]}"; do
    IFS='|' read -r en zh ja <<<"$entry"
    espeak-ng -v "$voice" -s 140 -w "$work/raw.wav" "$en"
    sox "$work/raw.wav" -r 22050 -c 1 "$work/s$n.wav"
    ms=$(sox --i -D "$work/s$n.wav" | awk '{printf "%d", $1 * 1000}')
    printf '%s\t%s\t%s\t%s\n' "$ms" "$en" "$zh" "$ja" >> "$table"
    parts+=("$work/s$n.wav" "$work/gap.wav")
    n=$((n + 1))
  done
done
sox "${parts[@]}" "$work/clean.wav"
# The ad: another voice, faster, cut to 47.5 s, spliced into the gap after the line ending near 2:30.
ad_text="Buy now and save money with our limited offer. Premium members get free shipping today. Call now, visit our site, order online, use the special code and get a bonus."
espeak-ng -v en-us+f3 -s 185 -w "$work/ad_raw.wav" "$ad_text $ad_text $ad_text $ad_text $ad_text $ad_text"
sox "$work/ad_raw.wav" -r 22050 -c 1 "$work/ad.wav" trim 0 47.5
splice_ms=$(awk -F'\t' '{ t += $1; if (t >= 150000) { print t + 250; exit } t += 500 }' "$table")
sox "$work/clean.wav" "$work/before.wav" trim 0 "=$(awk "BEGIN { printf \"%.3f\", $splice_ms / 1000 }")"
sox "$work/clean.wav" "$work/after.wav" trim "$(awk "BEGIN { printf \"%.3f\", $splice_ms / 1000 }")"
sox "$work/before.wav" "$work/ad.wav" "$work/after.wav" "$work/served.wav"
sox "$work/clean.wav" -r 44100 -c 2 "$work/clean.mp3"
sox "$work/served.wav" -r 44100 -c 2 "$out/audio/adb-001.mp3"
clean_ms=$(sox --i -D "$work/clean.mp3" | awk '{printf "%d", $1 * 1000}')
served_ms=$(sox --i -D "$out/audio/adb-001.mp3" | awk '{printf "%d", $1 * 1000}')
"$bin/qk-pcm-decode" "$work/clean.mp3" "$work/clean.f32" >/dev/null
"$bin/qk-reference-fingerprint" "$work/clean.f32" "$out/fingerprints/adb-001.qkfp" >/dev/null
python3 - "$table" "$out/transcripts" "$clean_ms" "$served_ms" "$splice_ms" 47500 <<'PY'
import json, sys
table, folder, clean_ms, served_ms, ad_at, ad_ms = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
lines, zh, ja, t = [], [], [], 0
for i, row in enumerate(open(table, encoding="utf-8").read().splitlines()):
    ms, en, zh_text, ja_text = row.split("\t")
    ms = int(ms)
    words = en.split()
    step = ms // len(words)
    lines.append({"idx": i, "start_ms": t, "end_ms": t + ms, "text": en,
                  "words": [{"text": w, "start_ms": t + k * step, "end_ms": t + (k + 1) * step}
                            for k, w in enumerate(words)]})
    zh.append({"idx": i, "text": zh_text})
    ja.append({"idx": i, "text": ja_text})
    t += ms + 500
def write(name, value):
    with open(f"{folder}/{name}", "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False)
write("adb-001.json", lines)
write("adb-001.zh-Hans.json", zh)
write("adb-001.ja.json", ja)
# Where the ad sits in the served audio, for tests and for the stand-in's status.
write("adb-001.meta.json", {"transcript_audio_duration_ms": clean_ms, "duration_ms": served_ms,
                            "ad_start_ms": ad_at, "ad_ms": ad_ms})
PY
episodes+=("adb-001|show-ad-break|Three voices read short stories, with a word from our sponsor.")
# ses-003: a steady tone, so a listener can hear that a faster speed keeps its pitch.
sox -n -r 22050 -c 1 "$out/audio/ses-003.mp3" synth 240 sine 440 vol 0.5
episodes+=("ses-003|show-slow-english|A long, steady tone for trying the sleep timer and the speeds.")
declare -A feed_seconds=(["ses-003"]=240)

for show in show-slow-english show-daily-news show-late-night show-ad-break; do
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
      echo "<pubDate>Fri, 01 Mar 2024 08:00:00 GMT</pubDate><itunes:duration>${feed_seconds[$guid]:-6}</itunes:duration>"
      echo "<enclosure url=\"$base/files/audio/$guid.mp3\" length=\"$size\" type=\"audio/mpeg\"/></item>"
    done
    echo '</channel></rss>'
  } > "$out/feeds/$show.xml"
done
# The content network: the offline word database and Word Meadow media for the ids the dictionary
# route and the database hand out ("m-" and the word).
here=$(cd "$(dirname "$0")" && pwd)
python3 "$here/make-sample-dict.py" "$out/cdn/dict"
media="$out/cdn/meadow/v1"
mkdir -p "$media"/{audio/uk,audio/us,audio/ex,thumb,img}
for word in go apple meadow run ran went hello lighthouse keeper serendipity; do
  id="m-$word"
  for accent in uk us; do
    voice=$([[ $accent == uk ]] && echo en-gb || echo en-us)
    wav=$(mktemp --suffix=.wav)
    espeak-ng -v "$voice" -s 140 -w "$wav" "$word"
    sox "$wav" -r 44100 -c 1 "$media/audio/$accent/$id.mp3"
    rm -f "$wav"
  done
  wav=$(mktemp --suffix=.wav)
  espeak-ng -v en-us -s 140 -w "$wav" "This is the word $word."
  sox "$wav" -r 44100 -c 1 "$media/audio/ex/$id.mp3"
  rm -f "$wav"
  if command -v convert >/dev/null; then
    convert -size 320x200 "gradient:#7fb069-#3a7d44" "$media/img/$id.webp"
    convert "$media/img/$id.webp" -resize 96x60 "$media/thumb/$id.webp"
  fi
done
# A small MDict dictionary, written with the build's own writer: a style sheet, a picture and a
# recording in its .mdd, entry, sound and web links; and its three files again as one zip.
dict="$out/mdict/sample"
mkdir -p "$dict"
python3 - "$work/run.png" <<'PY'
import struct, sys, zlib
w, h = 96, 48
rows = b"".join(b"\0" + bytes(v for x in range(w) for v in (40 + x, 120 + y, 90)) for y in range(h))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
espeak-ng -v en-gb -s 140 -w "$work/run.wav" "run"
sox "$work/run.wav" -r 44100 -c 1 "$work/run.mp3"
cat > "$dict/Sample.css" <<'CSS'
.entry { line-height: 1.5; }
.hw { color: #2e7d5b; font-size: 26px; margin: 0 0 4px; }
.pos { color: #8a6d3b; font-style: italic; margin-left: 8px; }
.snd { text-decoration: none; margin-left: 6px; }
.pic { display: block; margin: 8px 0; border-radius: 6px; width: 96px; height: 48px; }
.see a { color: #1f6fb2; }
CSS
{
  printf 'run\t<div class="entry"><h2 class="hw">run</h2><a class="snd" href="sound://run.mp3">&#128266;</a>'
  printf '<span class="pos">verb</span><img class="pic" src="img/run.png" alt="">'
  printf '<ol><li>To move quickly on foot, so that both feet leave the ground at each step.</li>'
  printf '<li>To manage or be in charge of something.</li></ol>'
  printf '<p class="see">See also <a href="entry://walk">walk</a>, <a href="entry://ran">ran</a> '
  printf '&middot; <a href="%s/files/probe.bin">on the web</a></p></div>\n' "$base"
  printf 'ran\t@@@LINK=run\n'
  printf 'walk\t<div class="entry"><h2 class="hw">walk</h2><span class="pos">verb</span>'
  printf '<ol><li>To move at a regular pace by lifting and setting down each foot in turn.</li></ol>'
  printf '<p class="see">Compare <a href="entry://run">run</a></p></div>\n'
} > "$work/sample.tsv"
"$bin/qk-mdict-write" mdx "$dict/Sample.mdx" "Quokka Sample Dictionary" "$work/sample.tsv"
"$bin/qk-mdict-write" mdd "$dict/Sample.mdd" "img/run.png=$work/run.png" "run.mp3=$work/run.mp3"
python3 - "$dict" "$out/mdict/sample.zip" <<'PY'
import sys, zipfile
folder, target = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as z:
    for name in ("Sample.mdx", "Sample.mdd", "Sample.css"):
        z.write(f"{folder}/{name}", name)
PY
echo "$stamp" > "$out/sample-data.stamp"
echo "sample data written to $out"
