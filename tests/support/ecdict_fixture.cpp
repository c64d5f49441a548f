/*
 * Builds small SQLite dictionaries and packs them the way a download would deliver them.
 * Publishing chains the other functions: the sample rows and some generated ones go into a scratch
 * database, its bytes are compressed, and the package is written beside a text with its digest.
 * The functions share no state, so each can be used alone, and the same input rows give the same
 * table contents. Compression and file-writing failures that are checked here surface as
 * std::runtime_error.
 */
#include "ecdict_fixture.h"

#include "services/playback/sql_connection.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <zlib.h>

#include <stdexcept>

// The values follow the field order of EcdictFixtureRow. Some rows depend on each other: "went"
// and "ran" point back through "0:" to "go" and "run", which list them under "p:", so both ends of
// a lookup from form to base must stay in the table.
QList<EcdictFixtureRow> EcdictFixture::sampleRows()
{
    return {
        {"apple", "'æpl", "n. 苹果, 苹果树\nn. [计] 苹果公司", "s:apples", "zk gk", 3, 1},
        {"e-mail", "'i:meil", "n. 电子邮件\nvt. 给...发电子邮件", "s:e-mails/p:e-mailed", "cet4", 2, 1},
        {"go", "gəu", "vi. 去, 走\nn. 尝试", "p:went/d:gone/i:going/3:goes", "zk gk cet4", 5, 1},
        {"went", "went", "v. 去(go的过去式)", "0:go/1:p", "", 0, 0},
        {"meadow", "'medəu", "n. 草地, 牧场", "s:meadows", "cet6", 2, 0},
        {"run", "rʌn", "vi. 跑\nn. 跑步", "p:ran/d:run/i:running/3:runs", "zk gk", 5, 1},
        {"ran", "ræn", "v. 跑(run的过去式)", "0:run/1:p", "", 0, 0},
        {"colour", "'kʌlə", "n. 颜色\nvt. 给...着色", "s:colours", "gk", 4, 1},
        {"hello", "hə'ləu", "int. 喂, 你好", "s:hellos", "zk", 3, 1},
        {"lighthouse", "'laithaus", "n. 灯塔", "s:lighthouses", "", 1, 0},
    };
}

// Each word here also has a row in sampleRows(). The entries differ in what they carry: "go" has
// phonetics and an example, "apple" has phonetics only, and "meadow" has neither.
QList<EcdictFixtureMeadow> EcdictFixture::sampleMeadow()
{
    return {
        {"go",
         R"({"base_form":"go","phonetics":[{"uk":"/ɡəʊ/","us":"/ɡoʊ/"}],"senses":[{"part_of_speech":"v.","definition":"去；走","definition_en":"to move or travel"}],"origin":"meadow","meadow_id":"m-go","media":7,"cefr":"A1","examples":[{"text":"Let's go home.","translation":"我们回家吧。","audio":"ex"}]})"},
        {"apple",
         R"({"phonetics":[{"uk":"/ˈæp.əl/","us":"/ˈæp.əl/"}],"senses":[{"part_of_speech":"n.","definition":"苹果","definition_en":"a round fruit"}],"origin":"meadow","meadow_id":"m-apple","media":3,"cefr":"A1"})"},
        {"meadow",
         R"({"senses":[{"part_of_speech":"n.","definition":"草地","definition_en":"a field of grass"}],"origin":"meadow","meadow_id":"m-meadow","media":6,"cefr":"B2"})"},
    };
}

// Everything outside ASCII letters and digits is dropped, not replaced: "E-mail" becomes "email",
// and a word made only of other characters gives an empty key.
QString EcdictFixture::strippedKey(const QString &word)
{
    QString key;
    for (QChar c : word) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
            key.append(c);
        else if (u >= 'A' && u <= 'Z')
            key.append(QChar(u + 32));
    }
    return key;
}

void EcdictFixture::writeDatabase(const QString &path, const QList<EcdictFixtureRow> &rows,
                                  const QList<EcdictFixtureMeadow> &meadow, int generatedRows)
{
    // An older file at this path would already hold the tables and make CREATE TABLE fail.
    QFile::remove(path);
    SqlConnection db(path);
    // With UNIQUE and NOCASE together, "Apple" and "apple" count as the same word, so a row list
    // must not hold both.
    db.execScript(R"(
        CREATE TABLE stardict (id INTEGER PRIMARY KEY, word VARCHAR(64) COLLATE NOCASE NOT NULL UNIQUE,
            sw VARCHAR(64) NOT NULL, phonetic VARCHAR(64), definition TEXT, translation TEXT, pos VARCHAR(16),
            collins INTEGER DEFAULT(0), oxford INTEGER DEFAULT(0), tag VARCHAR(64), bnc INTEGER, frq INTEGER,
            exchange TEXT, detail TEXT, audio TEXT);
        CREATE INDEX stardict_sw ON stardict (sw, word COLLATE NOCASE);
        CREATE TABLE meadow (word VARCHAR(64) COLLATE NOCASE NOT NULL UNIQUE, content TEXT NOT NULL);
    )");
    // One transaction spans all the inserts; without it SQLite would commit after every statement,
    // which is slow for thousands of rows.
    SqlTransaction tx(db);
    // Columns not named here, such as definition and pos, stay NULL, and SQLite assigns the id.
    auto insert = [&](const EcdictFixtureRow &r) {
        db.prepare("INSERT INTO stardict (word, sw, phonetic, translation, exchange, tag, collins, oxford) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
            .bind(1, r.word)
            .bind(2, strippedKey(r.word))
            .bind(3, r.phonetic)
            .bind(4, r.translation)
            .bind(5, r.exchange)
            .bind(6, r.tag)
            .bind(7, r.collins)
            .bind(8, r.oxford)
            .exec();
    };
    for (const auto &r : rows)
        insert(r);
    for (int i = 0; i < generatedRows; ++i) {
        // Distinct made-up headwords, some with forms pointing at a base form.
        const QString w = QStringLiteral("w%1x%2").arg(i, 6, 36, QLatin1Char('0')).arg(i % 97);
        // The headword is i in base 36, padded to six places, then i % 97: row 100 is "w00002sx3".
        // Every third row points at row i / 3 by the same formula, so row 300 names "w00002sx3",
        // which always exists as i / 3 is never above i. Row 0 names itself.
        insert({w, QStringLiteral("/%1/").arg(w), QStringLiteral("n. 词%1\nv. 做%1").arg(i),
                i % 3 == 0
                    ? QStringLiteral("0:w%1x%2/1:p").arg(i / 3, 6, 36, QLatin1Char('0')).arg((i / 3) % 97)
                    : QStringLiteral("s:%1s").arg(w),
                QStringLiteral("cet4"), i % 6, i % 2});
    }
    for (const auto &m : meadow)
        db.prepare("INSERT INTO meadow (word, content) VALUES (?1, ?2)")
            .bind(1, m.word)
            .bind(2, m.content)
            .exec();
    // Gives every third generated word a meadow entry, 1000 of them for 3000 rows. The headword
    // formula has to stay the same as in the loop above, or these entries would belong to no
    // dictionary row.
    for (int i = 0; i < generatedRows; i += 3) {
        const QString w = QStringLiteral("w%1x%2").arg(i, 6, 36, QLatin1Char('0')).arg(i % 97);
        db.prepare("INSERT INTO meadow (word, content) VALUES (?1, ?2)")
            .bind(1, w)
            .bind(
                2,
                QStringLiteral(
                    R"({"senses":[{"part_of_speech":"n.","definition":"词"}],"origin":"meadow","meadow_id":"m-%1","media":6})")
                    .arg(w))
            .exec();
    }
    tx.commit();
}

QByteArray EcdictFixture::gzip(const QByteArray &data)
{
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own
    // format.
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives the largest size the result can have, so a single deflate call with
    // Z_FINISH is enough and no output loop is needed.
    QByteArray out(int(deflateBound(&zs, uLong(data.size()))), Qt::Uninitialized);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(int(zs.total_out));
    deflateEnd(&zs);
    // The result is checked only after deflateEnd, so zlib's state is released before the throw as
    // well.
    if (rc != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

QString EcdictFixture::sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Without a side text the side file gets the true digest, two spaces and the file name. A given
// text is written exactly as it is, so a test can publish a digest that does not match.
QByteArray EcdictFixture::publish(const QString &dataFolder, const QByteArray *sidecarText)
{
    QTemporaryDir scratch;
    const QString dbPath = scratch.filePath(QStringLiteral("ecdict-v2.db"));
    // Enough generated rows that the transfer and the unpacking report progress in steps.
    writeDatabase(dbPath, sampleRows(), sampleMeadow(), 3000);
    QFile db(dbPath);
    if (!db.open(QIODevice::ReadOnly))
        throw std::runtime_error("read fixture database");
    // The digest is later taken over these packed bytes, not over the database inside them.
    const QByteArray packed = gzip(db.readAll());
    const QString folder = QDir(dataFolder).filePath(QStringLiteral("cdn/dict"));
    QDir().mkpath(folder);
    QFile gz(QDir(folder).filePath(QStringLiteral("ecdict-v2.db.gz")));
    if (!gz.open(QIODevice::WriteOnly | QIODevice::Truncate) || gz.write(packed) != packed.size())
        throw std::runtime_error("write fixture gzip");
    QFile side(QDir(folder).filePath(QStringLiteral("ecdict-v2.db.gz.sha256")));
    if (!side.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("write fixture side file");
    side.write(sidecarText ? *sidecarText
                           : (sha256Hex(packed) + QStringLiteral("  ecdict-v2.db.gz\n")).toLatin1());
    return packed;
}

void EcdictFixture::publishMeadowThumbs(const QString &dataFolder, const QStringList &ids)
{
    const QString folder = dataFolder + QStringLiteral("/cdn/meadow/v1/thumb");
    QDir().mkpath(folder);
    // Red runs from 60 to 139 and green from 130 to 179 across the picture, so both stay within
    // 255. All ids get this same image.
    QImage picture(320, 200, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixelColor(x, y, QColor(60 + x / 4, 130 + y / 4, 80));
    for (const QString &id : ids)
        if (!picture.save(QStringLiteral("%1/%2.webp").arg(folder, id), "WEBP"))
            throw std::runtime_error("could not write a Word Meadow thumbnail");
}
