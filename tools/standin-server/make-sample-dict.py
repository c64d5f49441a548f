#!/usr/bin/env python3
"""Writes the stand-in's offline word database: a few hundred words in the real tables and indexes
(stardict with a NOCASE word and the stripped key sw, meadow with enhanced entries as JSON), packed
with gzip, and the SHA-256 side file. Usage: make-sample-dict.py OUT_DIR"""
import gzip, hashlib, json, os, re, sqlite3, sys

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
db_path = os.path.join(out, "ecdict-v2.db")
if os.path.exists(db_path):
    os.remove(db_path)

rows = [
    ("apple", "'æpl", "n. 苹果, 苹果树\nn. [计] 苹果公司", "s:apples", "zk gk", 3, 1),
    ("e-mail", "'i:meil", "n. 电子邮件\nvt. 给...发电子邮件", "s:e-mails/p:e-mailed", "cet4", 2, 1),
    ("go", "gəu", "vi. 去, 走\nn. 尝试", "p:went/d:gone/i:going/3:goes", "zk gk cet4", 5, 1),
    ("went", "went", "v. 去(go的过去式)", "0:go/1:p", "", 0, 0),
    ("meadow", "'medəu", "n. 草地, 牧场", "s:meadows", "cet6", 2, 0),
    ("run", "rʌn", "vi. 跑\nn. 跑步", "p:ran/d:run/i:running/3:runs", "zk gk", 5, 1),
    ("ran", "ræn", "v. 跑(run的过去式)", "0:run/1:p", "", 0, 0),
    ("colour", "'kʌlə", "n. 颜色\nvt. 给...着色", "s:colours", "gk", 4, 1),
    ("hello", "hə'ləu", "int. 喂, 你好", "s:hellos", "zk", 3, 1),
]
# Words of the sample episodes and other common words, each with a plain definition.
common = """the lighthouse keeper climbed stairs every night it was raining so we walked slowly under trees
today weather is mild and markets are calm scientists found new kind of frog in forest welcome to first our
late talk show house water fire earth light dark day time year people way thing man woman child world life
hand part place case week company system program question work government number point home water room
mother area money story fact month lot right study book eye job word business issue side kind head far
black long both little own other old large big high different small next early young important few public
bad same able make say get know take see come think look want give use find tell ask seem feel try leave
call good new first last great keep let begin help talk turn start show hear play move like live believe
hold bring happen write provide sit stand lose pay meet include continue set learn change lead understand
watch follow stop create speak read allow add spend grow open walk win offer remember love consider appear
buy wait serve die send expect build stay fall cut reach kill remain suggest raise pass sell require report
decide pull river mountain city country ocean island bridge road street garden flower tree leaf grass bird
fish horse dog cat cow sheep pig chicken rabbit mouse lion tiger bear wolf fox deer snake frog bee ant
red blue green yellow white orange purple brown grey pink gold silver happy sad angry calm quiet loud soft
hard warm cold hot cool wet dry clean dirty rich poor strong weak fast slow heavy light bright sharp""".split()
seen = {r[0] for r in rows}
for i, w in enumerate(common):
    if w in seen:
        continue
    seen.add(w)
    rows.append((w, "", f"n. {w}的释义\nv. {w}的用法", f"s:{w}s", "cet4" if i % 2 else "zk", i % 6, i % 2))
for i in range(len(rows), 320):
    w = f"sample{i}"
    rows.append((w, "", f"n. 示例词{i}", "", "", 0, 0))

def stripped(word):
    return re.sub(r"[^a-z0-9]", "", word.lower())

meadow = {
    "go": {"base_form": "go", "phonetics": [{"uk": "/ɡəʊ/", "us": "/ɡoʊ/"}],
           "senses": [{"part_of_speech": "v.", "definition": "去；走", "definition_en": "to move or travel"}],
           "origin": "meadow", "meadow_id": "m-go", "media": 7, "cefr": "A1",
           "examples": [{"text": "Let's go home.", "translation": "我们回家吧。", "audio": "ex"}]},
    "apple": {"phonetics": [{"uk": "/ˈæp.əl/", "us": "/ˈæp.əl/"}],
              "senses": [{"part_of_speech": "n.", "definition": "苹果", "definition_en": "a round fruit"}],
              "origin": "meadow", "meadow_id": "m-apple", "media": 3, "cefr": "A1"},
    "meadow": {"senses": [{"part_of_speech": "n.", "definition": "草地", "definition_en": "a field of grass"}],
               "origin": "meadow", "meadow_id": "m-meadow", "media": 6, "cefr": "B2"},
}

db = sqlite3.connect(db_path)
db.executescript("""
CREATE TABLE stardict (id INTEGER PRIMARY KEY, word VARCHAR(64) COLLATE NOCASE NOT NULL UNIQUE,
    sw VARCHAR(64) NOT NULL, phonetic VARCHAR(64), definition TEXT, translation TEXT, pos VARCHAR(16),
    collins INTEGER DEFAULT(0), oxford INTEGER DEFAULT(0), tag VARCHAR(64), bnc INTEGER, frq INTEGER,
    exchange TEXT, detail TEXT, audio TEXT);
CREATE INDEX stardict_sw ON stardict (sw, word COLLATE NOCASE);
CREATE TABLE meadow (word VARCHAR(64) COLLATE NOCASE NOT NULL UNIQUE, content TEXT NOT NULL);
""")
db.executemany("INSERT INTO stardict (word, sw, phonetic, translation, exchange, tag, collins, oxford) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
               [(w, stripped(w), p, t, e, tag, c, o) for (w, p, t, e, tag, c, o) in rows])
db.executemany("INSERT INTO meadow (word, content) VALUES (?, ?)",
               [(w, json.dumps(c, ensure_ascii=False)) for w, c in meadow.items()])
db.commit()
db.close()

with open(db_path, "rb") as f:
    data = f.read()
gz_path = os.path.join(out, "ecdict-v2.db.gz")
with open(gz_path, "wb") as f:
    f.write(gzip.compress(data, mtime=0))
with open(gz_path, "rb") as f:
    digest = hashlib.sha256(f.read()).hexdigest()
with open(gz_path + ".sha256", "w") as f:
    f.write(f"{digest}  ecdict-v2.db.gz\n")
os.remove(db_path)
