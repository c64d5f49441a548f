// Importing a dictionary from a link, against the stand-in over real sockets: resuming with a range
// and the stored entity tag, starting over when the answer does not fit, the failures that keep the
// partial file and those that remove it.
#include "services/dict/mdict/file_mdict_store.h"

#include "support/full_disk.h"
#include "support/mdict_wait.h"
#include "support/mdict_writer.h"
#include "support/standin_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

using Json = nlohmann::json;
Q_DECLARE_METATYPE(Json)

namespace {

QString outcomeOf(const qk::Future<MdictBundle> &future)
{
    try {
        mdictWait(future);
        return {};
    } catch (const MdictImportException &e) {
        return e.key +
               (e.params.contains(QStringLiteral("status")) ? u' ' + e.params.value("status") : QString());
    } catch (const MdictImportCancelled &) {
        return QStringLiteral("cancelled");
    } catch (const std::exception &e) {
        return QStringLiteral("error: ") + QString::fromUtf8(e.what());
    }
}

// A zip of about 300 KB whose stored .mdx is not compressible.
QByteArray sampleZip(const QString &path)
{
    MdictWriterOptions options = mdictSyntheticOptions();
    const QByteArray mdx = buildMdict(mdictSyntheticEntries(8000, 150), options);
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    auto *copy = static_cast<char *>(malloc(size_t(mdx.size())));
    memcpy(copy, mdx.constData(), size_t(mdx.size()));
    const zip_int64_t index =
        zip_file_add(zip, "Sample.mdx", zip_source_buffer(zip, copy, zip_uint64_t(mdx.size()), 1), 0);
    zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0);
    zip_close(zip);
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace

class TstMdictLinkDownload : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    QTemporaryDir m_dir;
    StandinServerProcess m_server{m_data.path()};
    QByteArray m_zip;
    std::unique_ptr<FileMdictStore> m_store;
    QString m_root;

    QUrl link(const QString &file = QStringLiteral("sample.zip")) const
    {
        return QUrl(m_server.baseUrl() + QStringLiteral("/files/mdict/") + file);
    }
    qk::Future<MdictBundle> download(const QUrl &url, std::function<bool()> cancel = {},
                                     QList<double> *reports = nullptr)
    {
        return m_store->importZipUrl(url, std::move(cancel), [reports](double f, const QString &key) {
            if (reports && key == u"mdict.downloading")
                reports->append(f);
        });
    }
    QString partial() const { return m_root + QStringLiteral("/download/dictionary.zip"); }
    qint64 zipRequests() { return m_server.requests(QStringLiteral("/files/mdict/sample.zip")).size(); }
    QString lastRange()
    {
        const Json list = m_server.requests(QStringLiteral("/files/mdict/sample.zip"));
        return list.empty() ? QString() : recordedHeader(list.back(), QStringLiteral("Range"));
    }

    // Cuts the download after `bytes` four times: the attempts run out and the part stays.
    void leavePartial(qint64 bytes)
    {
        m_server.addFault({{"path", "/files/mdict/sample.zip"}, {"times", 1000}, {"cut_after", bytes}});
        QCOMPARE(outcomeOf(download(link())), QStringLiteral("mdict.downloadInterrupted"));
        QVERIFY(QFileInfo(partial()).size() > 0);
        m_server.reset();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDir().mkpath(m_data.filePath(QStringLiteral("mdict"))));
        m_zip = sampleZip(m_data.filePath(QStringLiteral("mdict/sample.zip")));
        QVERIFY2(m_zip.size() > 300'000,
                 qPrintable(QString::number(m_zip.size()))); // four cuts never finish it
        QFile page(m_data.filePath(QStringLiteral("mdict/page.zip")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("<!doctype html><p>not here</p>");
        page.close();
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    }

    void init()
    {
        m_server.reset();
        m_root = m_dir.filePath(QStringLiteral("store"));
        QDir(m_root).removeRecursively();
        m_store = std::make_unique<FileMdictStore>(m_root);
        mdictWait(m_store->load());
    }

    void downloadsAndImports()
    {
        QList<double> reports;
        const auto result = download(link(), {}, &reports);
        QCOMPARE(outcomeOf(result), QString());
        QCOMPARE(result.result().mdx, QStringLiteral("Sample.mdx"));
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/download")));
        QVERIFY(!reports.isEmpty());
        QCOMPARE(reports.last(), 1.0);
    }

    void threeDropsAreRiddenOver()
    {
        m_server.addFault({{"path", "/files/mdict/sample.zip"}, {"times", 3}, {"cut_after", 50'000}});
        QCOMPARE(outcomeOf(download(link())), QString());
        // Each cut keeps what came: every retry asks only for the rest, from further on than the one
        // before. Qt itself may send a request again when its connection ends early (the same
        // headers, so the same range), so repeats in a row count as one attempt, and how much of
        // each cut arrives depends on the sockets: no exact offsets.
        QStringList ranges;
        for (const Json &request : m_server.requests(QStringLiteral("/files/mdict/sample.zip"))) {
            const QString range = recordedHeader(request, QStringLiteral("Range"));
            if (ranges.isEmpty() || ranges.back() != range)
                ranges.append(range);
        }
        const QByteArray seen = ranges.join(u" | ").toUtf8();
        QVERIFY2(ranges.size() >= 2 && ranges.front().isEmpty(), seen.constData());
        qint64 previous = 0;
        for (qsizetype i = 1; i < ranges.size(); ++i) {
            const QString &range = ranges[i];
            QVERIFY2(range.startsWith(u"bytes=") && range.endsWith(u'-'), seen.constData());
            const qint64 from = range.mid(6, range.size() - 7).toLongLong();
            QVERIFY2(from > previous && from < m_zip.size(), seen.constData());
            previous = from;
        }
    }

    void fourDropsKeepThePartForTheSameLink()
    {
        leavePartial(60'000);
        QCOMPARE(m_store->pendingZipUrl(), std::optional<QUrl>(link()));
        const qint64 kept = QFileInfo(partial()).size();
        QVERIFY(kept >= 60'000 && kept < 240'000); // at most four cuts of 60,000 bytes, headers included
        // The same link resumes from the kept length.
        QCOMPARE(outcomeOf(download(link())), QString());
        QCOMPARE(lastRange(), QStringLiteral("bytes=%1-").arg(kept));
    }

    void answersThatDoNotFitStartOver_data()
    {
        QTest::addColumn<Json>("fault");
        QTest::addColumn<bool>("askedAgain"); // the whole file in a second request
        const Json path{{"path", "/files/mdict/sample.zip"}};
        const auto with = [&path](const char *key, const Json &value) {
            Json rule = path;
            rule[key] = value;
            return rule;
        };
        QTest::newRow("range ignored") << with("ignore_range", true) << false;
        QTest::newRow("range refused") << with("status", 416) << true;
        // Ten bytes past the kept part (filled in once the part is there).
        QTest::newRow("a range from elsewhere") << with("range_from", 10) << true;
        QTest::newRow("another entity tag") << with("headers", Json{{"ETag", "\"changed\""}}) << true;
    }
    void answersThatDoNotFitStartOver()
    {
        QFETCH(Json, fault);
        QFETCH(bool, askedAgain);
        leavePartial(60'000);
        const qint64 before = zipRequests();
        if (fault.contains("range_from"))
            fault["range_from"] = QFileInfo(partial()).size() + fault["range_from"].get<qint64>();
        m_server.addFault(fault);
        // Started over from the first byte: an archive spliced from two answers would not import.
        QCOMPARE(outcomeOf(download(link())), QString());
        QCOMPARE(zipRequests(), before + (askedAgain ? 2 : 1));
        if (askedAgain)
            QVERIFY(lastRange().isEmpty());
    }

    // The disk fills in the middle of a write (the file-size limit stands in for it): the import
    // fails with the system's reason and leaves no working folder.
    void aFullDiskGivesItsReason()
    {
        FullDisk disk(FullDisk::Kind::sizeLimitOnly);
        QVERIFY(disk.isValid());
        QVERIFY(disk.limitFileSize(100'001));
        const QString outcome = outcomeOf(download(link()));
        disk.release();
        QCOMPARE(outcome, QStringLiteral("error: cannot write %1: File too large").arg(partial()));
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/download")));
    }

    void refusalsRemoveTheWorkingFolder_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<Json>("fault");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("not found") << "missing.zip" << Json() << "mdict.downloadFailed 404";
        QTest::newRow("server error")
            << "sample.zip" << Json{{"path", "/files/mdict/sample.zip"}, {"status", 503}}
            << "mdict.downloadFailed 503";
        QTest::newRow("a page, not an archive") << "page.zip" << Json() << "mdict.urlNotZip";
        QTest::newRow("a partial answer to a whole request")
            << "sample.zip" << Json{{"path", "/files/mdict/sample.zip"}, {"status", 206}, {"body", "x"}}
            << "mdict.downloadFailed 206";
    }
    void refusalsRemoveTheWorkingFolder()
    {
        QFETCH(QString, file);
        QFETCH(Json, fault);
        QFETCH(QString, outcome);
        if (!fault.is_null())
            m_server.addFault(fault);
        QCOMPARE(outcomeOf(download(link(file))), outcome);
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/download")));
        QVERIFY(!m_store->pendingZipUrl());
    }

    void redirectChains_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("hops");
        for (const int status : {301, 302, 307, 308}) {
            for (int hops = 1; hops <= 6; ++hops)
                QTest::addRow("%d x%d", status, hops) << status << hops;
        }
    }
    // Up to five hops lead to the archive; a sixth is refused with a message that says so.
    void redirectChains()
    {
        QFETCH(int, status);
        QFETCH(int, hops);
        const QUrl url(m_server.baseUrl() +
                       QStringLiteral("/redirect/%1/%2/mdict/sample.zip").arg(status).arg(hops));
        QCOMPARE(outcomeOf(download(url)), hops <= 5 ? QString() : QStringLiteral("mdict.tooManyRedirects"));
        QCOMPARE(zipRequests(), qint64(hops <= 5 ? 1 : 0));
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/download")));
    }

    void anotherLinkDiscardsTheKeptPart()
    {
        leavePartial(60'000);
        QFile::copy(m_data.filePath(QStringLiteral("mdict/sample.zip")),
                    m_data.filePath(QStringLiteral("mdict/b.zip")));
        QCOMPARE(outcomeOf(download(link(QStringLiteral("b.zip")))), QString());
        const Json list = m_server.requests(QStringLiteral("/files/mdict/b.zip"));
        QVERIFY(recordedHeader(list.back(), QStringLiteral("Range")).isEmpty());
    }

    void theSameDictionaryAgainKeepsTheDownload()
    {
        QCOMPARE(outcomeOf(download(link())), QString());
        const qint64 before = zipRequests();
        QCOMPARE(outcomeOf(download(link())), QStringLiteral("mdict.zipExists"));
        QVERIFY(QFileInfo::exists(partial()));
        // Complete: a third try imports without asking the server again.
        QCOMPARE(outcomeOf(download(link())), QStringLiteral("mdict.zipExists"));
        QCOMPARE(zipRequests(), before + 1);
    }

    void cancellingAbortsTheRequest()
    {
        m_server.addFault(
            {{"path", "/files/mdict/sample.zip"}, {"trickle_bytes", 1000}, {"trickle_interval_ms", 50}});
        bool cancel = false;
        QList<double> reports;
        const auto result = download(
            link(), [&cancel] { return cancel; }, &reports);
        QTRY_VERIFY(!reports.isEmpty());
        cancel = true;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(outcomeOf(result), QStringLiteral("cancelled"));
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/download")));
    }
};

QTEST_GUILESS_MAIN(TstMdictLinkDownload)
#include "tst_mdict_link_download.moc"
