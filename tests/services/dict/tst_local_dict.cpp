// The offline word database: the row mapping, lookups on a real SQLite file, the enhanced order
// with the base-form hop, and downloads from the stand-in's content network with the faults of the
// real world (missing file, bad side file, wrong digest, cut or stalled transfers, oversized
// bodies), each leaving only what it should in the dictionary folder.
#include "services/dict/local_dict_service.h"
#include "services/dict/meadow_media.h"
#include "services/logger/app_logger.h"
#include "support/ecdict_fixture.h"
#include "support/standin_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Literals are decoded as UTF-8, so the Chinese and accented test words keep their characters;
// read as Latin-1, 苹果 would become six unrelated ones.
QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// Hidden files are listed too, so a leftover with a dot name cannot go unnoticed, and sorting by
// name lets the result be compared with a fixed list. Subfolders are not listed, and a folder that
// does not exist also gives an empty list.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}
} // namespace

class TstLocalDict : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;    // the stand-in's data folder
    QTemporaryDir m_support; // the application-support folder
    // Must stay below m_data: members are built in declaration order and this one takes the
    // folder's path. It is also destroyed before the folder is removed.
    StandinServerProcess m_server{m_data.path()};
    // Number of the current support folder. It is raised before a service is built, and
    // supportFolder() and dictFolder() follow it, so after a second call of a helper they name the
    // newer folder only.
    int m_profile = 0;

    QString supportFolder() const { return m_support.filePath(QStringLiteral("p%1").arg(m_profile)); }
    QString dictFolder() const { return QDir(supportFolder()).filePath(QStringLiteral("dict")); }

    // Starts a service on a support folder no earlier case has used, so nothing is downloaded yet.
    // The limits go to the store, which lets a case shrink time-outs and size caps.
    std::unique_ptr<LocalDictService> makeService(LocalDictDownloadLimits limits = {})
    {
        ++m_profile;
        auto service =
            std::make_unique<LocalDictService>(std::make_unique<LocalDictStoreImpl>(supportFolder(), limits));
        service->onInit();
        return service;
    }

    // A service over a ready database written straight from the sample rows.
    std::unique_ptr<LocalDictService> readyService()
    {
        ++m_profile;
        QDir().mkpath(dictFolder());
        // Written before the service exists, so that onInit() already finds the file and the
        // service is ready without any download.
        EcdictFixture::writeDatabase(QDir(dictFolder()).filePath(S("ecdict-v2.db")),
                                     EcdictFixture::sampleRows(), EcdictFixture::sampleMeadow());
        auto service =
            std::make_unique<LocalDictService>(std::make_unique<LocalDictStoreImpl>(supportFolder()));
        service->onInit();
        return service;
    }

    // Runs one download to its end and gives its answer. A wait that runs out after 30 seconds
    // gives false as well, so a case that expects a failure also checks the status and the log.
    bool download(LocalDictService &service, QList<double> *progress = nullptr)
    {
        // The list is captured by pointer and must stay alive for as long as progress can still be
        // reported.
        if (progress)
            service.progress.listen(this, [progress](double v) { progress->append(v); });
        const qk::Future<bool> done = service.download();
        if (!waitReady(done, 30000))
            return false;
        return done.result();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        MeadowMedia::setCdnBaseForTests(m_server.baseUrl());
    }
    // Runs before every data row. Publishing again restores the packed database and its side file,
    // which rows of the failure test delete or overwrite.
    void init()
    {
        m_server.reset();
        EcdictFixture::publish(m_data.path());
        // Cases read records().last(), which must not find a line left by an earlier row.
        AppLogger::instance().clearRecords();
    }

    // Six lines go in and four senses come out, as the two blank ones at the end give nothing.
    // Several leading abbreviations form one part of speech ("vt. vi."), a bracketed label such as
    // [计] stays in the definition, and a lone "n." with no text after it becomes the definition
    // itself.
    void parseSenses()
    {
        const QList<DictSense> senses =
            LocalDictService::parseSenses(S("n. 苹果\n  vt. vi. 跑, 运行\n[计] 苹果公司的产品\nn.\n\n"));
        QCOMPARE(senses.size(), 4);
        QCOMPARE(senses[0].partOfSpeech, S("n."));
        QCOMPARE(senses[0].definition, S("苹果"));
        QCOMPARE(senses[1].partOfSpeech, S("vt. vi."));
        QCOMPARE(senses[1].definition, S("跑, 运行"));
        QCOMPARE(senses[2].partOfSpeech, QString());
        QCOMPARE(senses[2].definition, S("[计] 苹果公司的产品"));
        QCOMPARE(senses[3].partOfSpeech, QString());
        QCOMPARE(senses[3].definition, S("n."));
    }

    // The exchange text holds key:word pieces parted by slashes. Key 0 gives the base form and key
    // 1 is left out of the forms, so the first row yields "go" and four inflections.
    void mapRow_data()
    {
        QTest::addColumn<QString>("exchange");
        QTest::addColumn<QString>("baseForm");  // empty: none
        QTest::addColumn<QStringList>("forms"); // label=word
        QTest::newRow("went") << "p:went/d:gone/i:going/3:goes/0:go/1:p"
                              << "go"
                              << QStringList{"dict.exchange.p=went", "dict.exchange.d=gone",
                                             "dict.exchange.i=going", "dict.exchange.3=goes"};
        // A piece without a key, without a word, with a blank word or without a colon is passed
        // over and the rest still count. Key 0 stands twice here, and the later piece wins:
        // "bigg", not "big".
        QTest::newRow("bad pieces skipped")
            << ":x/p:/s:  /nocolon/r:bigger/t:biggest/0:big/0:bigg"
            << "bigg" << QStringList{"dict.exchange.r=bigger", "dict.exchange.t=biggest"};
        QTest::newRow("empty") << ""
                               << "" << QStringList{};
    }
    // Maps the same row twice: first with a blank phonetic and a collins of 0, which must come out
    // as absent and not as empty values, then with both filled in and the tags cleared.
    void mapRow()
    {
        QFETCH(QString, exchange);
        QFETCH(QString, baseForm);
        QFETCH(QStringList, forms);
        LocalDictRow row{S("went"), S("  "), S("v. 去"), exchange, S("  zk   gk cet4 "), 0, 2};
        const DictEntry e = LocalDictService::mapRow(row);
        QCOMPARE(e.source, DictSource::ecdictOffline);
        QCOMPARE(e.baseForm, baseForm.isEmpty() ? std::nullopt : std::optional<QString>(baseForm));
        QStringList got;
        // Label and word are joined in the order delivered, so the comparison below also checks
        // the order of the forms.
        for (const auto &f : e.inflections)
            got << f.label.value_or(QString()) + u'=' + f.word;
        QCOMPARE(got, forms);
        QVERIFY(e.phonetics.isEmpty());
        QCOMPARE(e.tags, (QStringList{"zk", "gk", "cet4"}));
        QCOMPARE(e.collins, std::nullopt);
        QVERIFY(e.oxford);
        // The padded phonetic must come out trimmed and on the UK side only.
        row.phonetic = S(" gəu ");
        row.collins = 3;
        row.tag.clear();
        const DictEntry f = LocalDictService::mapRow(row);
        QCOMPARE(f.phonetics.size(), 1);
        QCOMPARE(f.phonetics[0].uk, S("gəu"));
        QCOMPARE(f.phonetics[0].us, std::nullopt);
        QCOMPARE(f.collins, 3);
        QVERIFY(f.tags.isEmpty());
    }

    // An entry from this table still counts as coming from the offline source. Content that is not
    // valid JSON throws instead of giving a half-filled entry, so callers have to be ready for an
    // exception.
    void mapMeadowRowReadsIdAndMedia()
    {
        const DictEntry e =
            LocalDictService::mapMeadowRow({S("go"), EcdictFixture::sampleMeadow()[0].content});
        QCOMPARE(e.source, DictSource::ecdictOffline);
        QCOMPARE(e.meadowId, S("m-go"));
        QCOMPARE(e.media, 7);
        QVERIFY_THROWS_EXCEPTION(std::exception, LocalDictService::mapMeadowRow({S("go"), S("{not json")}));
    }

    void lookups_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("enhanced");
        QTest::addColumn<bool>("exact");
        QTest::addColumn<QString>("word"); // empty: no entry
        QTest::addColumn<QString>("meadowId");
        QTest::newRow("trimmed, any case") << " Apple " << false << false << "apple"
                                           << "";
        // Found through a key that ignores case and the hyphen; the entry then shows the stored
        // spelling "e-mail", not the query.
        QTest::newRow("stripped key") << "EMAIL" << false << false << "e-mail"
                                      << "";
        // The é is dropped, not turned into e, so the key becomes "caf" and finds nothing.
        QTest::newRow("accented letters dropped from the key") << "café" << false << false << ""
                                                               << "";
        // Stripping leaves nothing of this query, and an empty key must give no entry instead of
        // matching some row.
        QTest::newRow("punctuation only") << "?!…" << false << false << ""
                                          << "";
        QTest::newRow("blank") << "   " << false << false << ""
                               << "";
        QTest::newRow("miss") << "zebra" << false << false << ""
                              << "";
        QTest::newRow("enhanced hit") << "apple" << true << false << "apple"
                                      << "m-apple";
        // The row for "went" names "go" as its base form, and the enhanced lookup goes on to that
        // word and returns its richer entry.
        QTest::newRow("enhanced base-form hop") << "went" << true << false << "go"
                                                << "m-go";
        // With exact set the hop is not made: the plain "went" entry comes back, without a meadow
        // id.
        QTest::newRow("exact keeps the form") << "went" << true << true << "went"
                                              << "";
        // A word with no richer entry falls back to the plain row, so turning enhanced on does not
        // lose it.
        QTest::newRow("enhanced without meadow row") << "colour" << true << false << "colour"
                                                     << "";
    }
    // An empty expected word means no entry at all. For an entry that is found, a missing meadow
    // id is compared as empty text.
    void lookups()
    {
        QFETCH(QString, query);
        QFETCH(bool, enhanced);
        QFETCH(bool, exact);
        QFETCH(QString, word);
        QFETCH(QString, meadowId);
        auto service = readyService();
        QVERIFY(service->isReady());
        const std::optional<DictEntry> e = service->lookupNow(query, enhanced, exact);
        QCOMPARE(e.has_value(), !word.isEmpty());
        if (e) {
            QCOMPARE(e->word, word);
            QCOMPARE(e->meadowId.value_or(QString()), meadowId);
        }
    }

    // The 8192 bytes of x are no SQLite file, yet the service reports ready, because readiness
    // does not depend on the content. The damage shows at the first lookup, which writes a log
    // line and throws.
    void damagedDatabaseFailsTheLookup()
    {
        ++m_profile;
        QDir().mkpath(dictFolder());
        QFile f(QDir(dictFolder()).filePath(S("ecdict-v2.db")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'x'));
        f.close();
        LocalDictService service(std::make_unique<LocalDictStoreImpl>(supportFolder()));
        service.onInit();
        QVERIFY(service.isReady());
        QVERIFY_THROWS_EXCEPTION(std::exception, service.lookupNow(S("apple"), false));
        QVERIFY(
            AppLogger::instance().records().last().text().contains(S("Local dict lookup failed word=apple")));
    }

    // Starting up clears away the older version, the partial transfer and the unpacking file, but
    // leaves a file it does not know. None of the four is the current database, so the status is
    // notDownloaded.
    void pathRemovesEarlierVersionAndLeftovers()
    {
        ++m_profile;
        QDir().mkpath(dictFolder());
        for (const char *name : {"ecdict-v1.db", "ecdict-v2.db.gz.part", "ecdict-v2.db.tmp", "keep.txt"}) {
            QFile f(QDir(dictFolder()).filePath(S(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        LocalDictService service(std::make_unique<LocalDictStoreImpl>(supportFolder()));
        service.onInit();
        QCOMPARE(service.status.value(), LocalDictStatus::notDownloaded);
        QCOMPARE(filesIn(dictFolder()), QStringList{S("keep.txt")});
    }

    // Follows a good download through status, size, folder, progress, lookup and log, then through
    // a restart.
    void downloadInstallsAndReportsProgress()
    {
        auto service = makeService();
        QList<double> progress;
        QVERIFY(download(*service, &progress));
        QCOMPARE(service->status.value(), LocalDictStatus::ready);
        QVERIFY(service->sizeBytes.value().value_or(0) > 0);
        // The packed file and the temporary ones must be gone once the database is in place.
        QCOMPARE(filesIn(dictFolder()), QStringList{S("ecdict-v2.db")});
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last(), 1.0);
        // Progress may repeat a value but never fall. The next two checks ask for a report in (0,
        // 0.85] and one in (0.85, 1), so a jump from 0.85 straight to 1 would fail.
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        QVERIFY(std::any_of(progress.begin(), progress.end(), [](double v) { return v > 0 && v <= 0.85; }));
        QVERIFY(std::any_of(progress.begin(), progress.end(), [](double v) { return v > 0.85 && v < 1; }));
        QCOMPARE(service->lookupNow(S("meadow"), false)->word, S("meadow"));
        const auto records = AppLogger::instance().records();
        QVERIFY(std::any_of(records.begin(), records.end(), [](const AppLogRecord &r) {
            return r.text().contains(S("Local dict downloaded, size="));
        }));
        // A second service (a restart) finds it ready.
        LocalDictService again(std::make_unique<LocalDictStoreImpl>(supportFolder()));
        again.onInit();
        QVERIFY(again.isReady());
    }

    // The first publish is only there to obtain the packed bytes for the digest. The side file
    // then holds that digest in upper case, followed by spaces and a file name, and must still be
    // accepted.
    void sideFileTakesFirstWordInLowerCase()
    {
        const QByteArray packed = EcdictFixture::publish(m_data.path());
        const QByteArray side =
            EcdictFixture::sha256Hex(packed).toUpper().toLatin1() + "   ecdict-v2.db.gz  \n";
        // Packing again has to give the same bytes as before, or the digest taken above would no
        // longer fit.
        EcdictFixture::publish(m_data.path(), &side);
        auto service = makeService();
        QVERIFY(download(*service));
    }

    // The scenario picks the branch that sets up the fault, and logged is a part of the last log
    // line, which shows that the download failed for the intended reason and not for another one.
    void failedDownloadLeavesNothing_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("logged");
        QTest::newRow("missing file") << "404"
                                      << "HTTP 404";
        // One character short of the 64 hex digits of a SHA-256, so the side file is refused for
        // its form before any comparison.
        QTest::newRow("63-character side file") << "short-sidecar"
                                                << "invalid sha256 sidecar";
        QTest::newRow("digest mismatch") << "mismatch"
                                         << "sha256 mismatch: expect=";
        QTest::newRow("cut connection") << "cut"
                                        << "download of";
        QTest::newRow("truncated gzip") << "truncated"
                                        << "gzip error";
        QTest::newRow("no answer") << "stall"
                                   << "no answer within";
        QTest::newRow("no data") << "idle"
                                 << "no data for";
        QTest::newRow("body over the cap") << "oversize"
                                           << "over the limit";
        QTest::newRow("side file over the cap") << "big-sidecar"
                                                << "over the limit";
        QTest::newRow("unpacked over the cap") << "unpacked-oversize"
                                               << "unpacked database is over the limit";
    }
    // The byte counts used below (400, 2000, 4000 and 5000) have their effect only while the
    // packed sample is larger than each of them; keep that in mind when changing the sample rows.
    void failedDownloadLeavesNothing()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, logged);
        const QString gzPath = S("/storage/apps/quokka/dict/ecdict-v2.db.gz");
        LocalDictDownloadLimits limits;
        // Short enough that the stalled and idle rows end well within the 30 seconds download()
        // waits.
        limits.connectTimeoutMs = 1500;
        limits.idleTimeoutMs = 1500;
        if (scenario == u"404") {
            QFile::remove(m_data.filePath(S("cdn/dict/ecdict-v2.db.gz")));
        } else if (scenario == u"short-sidecar") {
            const QByteArray side = QByteArray(63, 'a') + "  ecdict-v2.db.gz\n";
            EcdictFixture::publish(m_data.path(), &side);
        } else if (scenario == u"mismatch") {
            // Sixty-four valid hex digits pass the check of the form, so the failure has to come
            // from comparing digests.
            const QByteArray side = QByteArray(64, 'b') + "\n";
            EcdictFixture::publish(m_data.path(), &side);
        } else if (scenario == u"cut") {
            m_server.addFault({{"path", gzPath.toStdString()}, {"cut_after", 2000}});
        } else if (scenario == u"truncated") {
            // The digest is made from the shortened bytes, so the digest check passes and only
            // unpacking can notice the missing end.
            const QByteArray packed = EcdictFixture::publish(m_data.path()).left(5000);
            QFile gz(m_data.filePath(S("cdn/dict/ecdict-v2.db.gz")));
            QVERIFY(gz.open(QIODevice::WriteOnly | QIODevice::Truncate));
            gz.write(packed);
            gz.close();
            const QByteArray side = EcdictFixture::sha256Hex(packed).toLatin1();
            QFile sf(m_data.filePath(S("cdn/dict/ecdict-v2.db.gz.sha256")));
            QVERIFY(sf.open(QIODevice::WriteOnly | QIODevice::Truncate));
            sf.write(side);
        } else if (scenario == u"stall") {
            m_server.addFault({{"path", gzPath.toStdString()}, {"stall", true}});
        } else if (scenario == u"idle") {
            // Sends 400 bytes and then pauses for 20 seconds, far beyond the idle limit of 1.5
            // seconds, though the connection itself stays up.
            m_server.addFault({{"path", gzPath.toStdString()},
                               {"split_at", nlohmann::json::array({400})},
                               {"split_delay_ms", 20000}});
        } else if (scenario == u"oversize") {
            limits.maxBodyBytes = 4000;
        } else if (scenario == u"big-sidecar") {
            // Less than the 64 digits of the digest, so even a correct side file is over this cap.
            limits.maxSidecarBytes = 16;
        } else if (scenario == u"unpacked-oversize") {
            limits.maxUnpackedBytes = 10000;
        }
        auto service = makeService(limits);
        // A database from before is replaced by nothing: a failed download leaves no database.
        QDir().mkpath(dictFolder());
        EcdictFixture::writeDatabase(QDir(dictFolder()).filePath(S("ecdict-v2.db")), {}, {});
        // The file was written after onInit() had looked at the folder, so the status has to be
        // read again.
        service->refreshStatus();
        QVERIFY(service->isReady());
        QVERIFY(!download(*service));
        QCOMPARE(service->status.value(), LocalDictStatus::notDownloaded);
        QCOMPARE(service->sizeBytes.value(), std::nullopt);
        QCOMPARE(filesIn(dictFolder()), QStringList());
        const AppLogRecord last = AppLogger::instance().records().last();
        QVERIFY2(last.text().contains(S("Local dict download failed")), qPrintable(last.text()));
        QVERIFY2(last.text().contains(logged), qPrintable(last.text()));
        m_server.release();
    }

    // The 300 ms delay keeps the first download running while the checks are made. The status
    // turns to downloading before download() returns, lookups give nothing meanwhile, and a second
    // call is answered false at once without a second request.
    void secondDownloadWhileRunningAnswersFalse()
    {
        m_server.addFault({{"path", "/storage/apps/quokka/dict/ecdict-v2.db.gz"}, {"delay_ms", 300}});
        auto service = makeService();
        const qk::Future<bool> first = service->download();
        QCOMPARE(service->status.value(), LocalDictStatus::downloading);
        QVERIFY(service->lookupNow(S("apple"), false) == std::nullopt);
        const qk::Future<bool> second = service->download();
        QVERIFY(second.isReady());
        QVERIFY(!second.result());
        QVERIFY(waitReady(first, 30000));
        QVERIFY(first.result());
        QCOMPARE(m_server.hits(S("GET /storage/apps/quokka/dict/ecdict-v2.db.gz")), 1);
    }

    // The lookup beforehand makes the service use the file, so the last check shows that nothing
    // is answered from it after remove().
    void deleteReturnsToNotDownloaded()
    {
        auto service = readyService();
        QVERIFY(service->lookupNow(S("apple"), false));
        service->remove();
        QCOMPARE(service->status.value(), LocalDictStatus::notDownloaded);
        QCOMPARE(service->sizeBytes.value(), std::nullopt);
        QVERIFY(!QFile::exists(QDir(dictFolder()).filePath(S("ecdict-v2.db"))));
        QCOMPARE(service->lookupNow(S("apple"), false), std::nullopt);
    }
};

// Runs the cases with an event loop but no display. The include below is needed because a class
// with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TstLocalDict)
#include "tst_local_dict.moc"
