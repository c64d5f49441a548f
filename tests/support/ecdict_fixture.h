// Small offline word databases for tests and benchmarks: the real tables and indexes (NOCASE word,
// sw) in a real SQLite file, packed with gzip, with the SHA-256 side file beside it.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

struct EcdictFixtureRow
{
    QString word;
    QString phonetic;
    QString translation;
    QString exchange;
    QString tag;
    int collins = 0;
    int oxford = 0;
};

struct EcdictFixtureMeadow
{
    QString word;
    QString content; // JSON text
};

namespace EcdictFixture {
// The database used across tests: apple, e-mail, went and go, meadow and a few more, with meadow
// rows for go, apple and meadow.
QList<EcdictFixtureRow> sampleRows();
QList<EcdictFixtureMeadow> sampleMeadow();
// The stripped key of a headword (ASCII letters and digits, lower case).
QString strippedKey(const QString &word);
// Writes the database; extraRows adds generated rows (for benchmarks). Throws on a failure.
void writeDatabase(const QString &path, const QList<EcdictFixtureRow> &rows,
                   const QList<EcdictFixtureMeadow> &meadow, int generatedRows = 0);
QByteArray gzip(const QByteArray &data);
QString sha256Hex(const QByteArray &data);
// Writes <folder>/cdn/dict/ecdict-v2.db.gz and its .sha256 (the given side-file text, else the digest and
// the file name) from the sample database; returns the gzip bytes.
QByteArray publish(const QString &dataFolder, const QByteArray *sidecarText = nullptr);
// Writes a Word Meadow thumbnail (a 320 × 200 gradient, WebP) for each id under
// <folder>/cdn/meadow/v1/thumb/, where the stand-in's content network serves it.
void publishMeadowThumbs(const QString &dataFolder, const QStringList &ids);
} // namespace EcdictFixture
