// The MDict store on a real folder: the catalogue and its sweep, imports of picked files and zip
// archives (written here with libzip) with their refusals, replacing, cancelling and deleting.
#include "services/dict/mdict/file_mdict_store.h"

#include "dict_reader/dict_errors.h"
#include "support/mdict_wait.h"
#include "support/mdict_writer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

namespace {

// Runs the future to its end; the failure's key ("cancelled", "mdict.…", or "error: …") or "".
template<typename T>
QString outcomeOf(const qk::Future<T> &future)
{
    // Handlers are tried in order, so the two import types stand before std::exception; placed
    // after it, a type derived from it would come out as "error: …".
    try {
        mdictWait(future);
        return {};
    } catch (const MdictImportException &e) {
        return e.key;
    } catch (const MdictImportCancelled &) {
        return QStringLiteral("cancelled");
    } catch (const std::exception &e) {
        return QStringLiteral("error: ") + QString::fromUtf8(e.what());
    }
}

// Builds a small three-entry dictionary in memory. Equal arguments must give equal bytes, because
// tests call it again to get the expected content of an imported file; a different title gives
// different bytes and so another digest.
QByteArray mdxBytes(const QString &title = QStringLiteral("Sample"), std::optional<QString> encrypted = {},
                    const QString &engine = QString(), const QString &bookRecord = QStringLiteral("a book"))
{
    MdictWriterOptions options;
    options.extraAttributes = {{QStringLiteral("Title"), title}};
    // An empty engine leaves the attribute out of the header instead of writing an empty value.
    if (!engine.isEmpty())
        options.extraAttributes.append({QStringLiteral("RequiredEngineVersion"), engine});
    // toInt() gives 0 for "Yes" and "No", so those keep a plain key index, as "1" does; "2" and
    // "3" have bit 1 set and scramble it.
    options.encrypted = encrypted;
    // Bit 1 says the key index is scrambled: it is, then.
    options.scrambleKeyIndex = encrypted && (encrypted->toInt() & 2);
    return buildMdict(mdictTextEntries({{QStringLiteral("apple"), QStringLiteral("<b>apple</b>")},
                                        {QStringLiteral("book"), bookRecord},
                                        {QStringLiteral("run"), QStringLiteral("to run")}}),
                      options);
}

QByteArray mddBytes()
{
    MdictWriterOptions options;
    options.encoding = std::nullopt; // resource archives: UTF-16LE paths
    return buildMdict({{QStringLiteral("\\img.png"), QByteArray("PNGDATA")}}, options);
}

// One archive entry to write; the defaults give an ordinary deflated, unencrypted one, so most
// rows name just a path and its data.
struct ZipItem
{
    QString name;
    QByteArray data;
    zip_int32_t method = ZIP_CM_DEFLATE;
    bool encrypt = false;
};

} // namespace

// The macro specialises a Qt template and must stand at global scope, hence the break between the
// two unnamed namespaces. With it, QList<ZipItem> can be a test data column.
Q_DECLARE_METATYPE(ZipItem)

namespace {

bool writeZip(const QString &path, const QList<ZipItem> &items)
{
    int error = 0;
    // ZIP_TRUNCATE drops the entries of an archive already at that path, so the result holds
    // exactly the given items.
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    for (const ZipItem &item : items) {
        // libzip keeps the buffer until the archive is written.
        auto *copy = static_cast<char *>(malloc(size_t(std::max<qsizetype>(1, item.data.size()))));
        // The allocation is at least one byte, so an empty item still has a valid pointer; the
        // copied length stays the real size.
        memcpy(copy, item.data.constData(), size_t(item.data.size()));
        // The last argument hands the buffer over: libzip releases it with free(), so it has to
        // come from malloc and must not be freed here.
        zip_source_t *source = zip_source_buffer(zip, copy, zip_uint64_t(item.data.size()), 1);
        // Plain ASCII names go without the UTF-8 flag, as most archivers write them.
        bool ascii = true;
        // One character from 0x80 up is enough to switch the whole name to the UTF-8 flag.
        for (const QChar c : item.name)
            ascii = ascii && c.unicode() < 0x80;
        const zip_int64_t index = zip_file_add(zip, item.name.toUtf8().constData(), source,
                                               ascii ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8);
        if (index < 0)
            return false;
        zip_set_file_compression(zip, zip_uint64_t(index), item.method, 0);
        if (item.encrypt)
            zip_file_set_encryption(zip, zip_uint64_t(index), ZIP_EM_AES_256, "secret");
    }
    // libzip compresses and writes on closing, so errors in the data or method show up here and
    // not when an entry is added.
    return zip_close(zip) == 0;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates missing parent folders, so tests can write straight to paths such as
    // "/1700-12/a.mdx" before the store root exists.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so comparisons are meaningful against non-empty
    // content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList folderNames(const QString &root)
{
    QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // "download" is the store's working folder and not an imported dictionary. Without it the list
    // has one name per bundle folder, and it is empty when the root does not exist.
    names.removeAll(QStringLiteral("download"));
    return names;
}

} // namespace

// Each test puts source files under m_picked, runs a store on m_root, and compares its answers
// with the folders on disk. A second store opened on the same root shows what the catalogue file
// really holds.
class TstFileMdictStore : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_root;
    QString m_picked;

    MdictImportRequest request(const QStringList &names, std::function<bool()> cancel = {})
    {
        MdictImportRequest r;
        // Pairs the full path with the bare file name: "other/Dict.mdx" is read from its
        // sub-folder but offered as "Dict.mdx", which lets two picks clash by name.
        for (const QString &name : names)
            r.files.append({m_picked + u'/' + name, QFileInfo(name).fileName()});
        r.isCancelled = std::move(cancel);
        // Replacing is agreed to unless a test overrides this, so a refusal seen with the default
        // request comes from the store itself.
        r.confirmReplace = [](const MdictBundle &) { return qk::Future<bool>::ready(true); };
        return r;
    }

private slots:
    // The temporary folder lives for the whole run, so both working folders are emptied before
    // each test and data row. The store root is left uncreated; files beside the two folders, such
    // as "outside", are not removed here.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_root = m_dir.path() + QStringLiteral("/store");
        m_picked = m_dir.path() + QStringLiteral("/picked");
        QDir(m_root).removeRecursively();
        QDir(m_picked).removeRecursively();
        QVERIFY(QDir().mkpath(m_picked));
    }

    void loadWithoutCatalogueSweepsFoldersOnly()
    {
        const QString outside = m_dir.path() + QStringLiteral("/outside");
        QVERIFY(writeFile(outside + QStringLiteral("/keep.txt"), "mine"));
        // No catalogue lists this folder, so it is an orphan that loading has to remove.
        QVERIFY(writeFile(m_root + QStringLiteral("/1700-12/a.mdx"), "x"));
        QVERIFY(writeFile(m_root + QStringLiteral("/download/dictionary.zip"), "z"));
        QVERIFY(writeFile(m_root + QStringLiteral("/notes.txt"), "n"));
        // Broken JSON on purpose: load() still succeeds with an empty list, so the pending file is
        // not read as a catalogue.
        QVERIFY(writeFile(m_root + QStringLiteral("/catalog.pending"), "[junk"));
        QVERIFY(QFile::link(outside, m_root + QStringLiteral("/linked")));
        FileMdictStore store(m_root);
        QCOMPARE(mdictWait(store.load()).size(), 0);
        QVERIFY(!QFileInfo::exists(m_root + QStringLiteral("/1700-12")));
        // Tests the link itself: exists() follows links and would also say false if the link
        // stayed and its target were deleted.
        QVERIFY(!QFileInfo(m_root + QStringLiteral("/linked")).isSymLink());
        QCOMPARE(readFile(outside + QStringLiteral("/keep.txt")), QByteArray("mine")); // never followed
        QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/download/dictionary.zip")));
        QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/notes.txt")));
        QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/catalog.pending")));
    }

    void badCatalogueFailsAndSweepsNothing_data()
    {
        QTest::addColumn<QByteArray>("catalog");
        // Sixty-four hex digits have the form of a SHA-256 digest, so rows using this id fail for
        // the defect they name and not for the id.
        const QByteArray id(64, 'a');
        // Builds a one-entry catalogue; the last argument is put after the file list, which is how
        // a row adds or omits "sizeBytes".
        const auto entry = [&id](const QByteArray &directory, const QByteArray &files,
                                 const QByteArray &more) -> QByteArray {
            return "[{\"id\":\"" + id + "\",\"directory\":\"" + directory +
                   "\",\"name\":\"n\",\"mdx\":\"a.mdx\"," + "\"files\":" + files + more + "}]";
        };
        QTest::newRow("not json") << QByteArray("[{");
        QTest::newRow("no size") << entry("1-1", "[\"a.mdx\"]", "");
        QTest::newRow("folder outside the root") << entry("../1-1", "[\"a.mdx\"]", ",\"sizeBytes\":1");
        QTest::newRow("file in a sub-folder") << entry("1-1", "[\"x/a.mdx\"]", ",\"sizeBytes\":1");
        QTest::newRow("dot-dot file") << entry("1-1", "[\"..\"]", ",\"sizeBytes\":1");
        // A well-formed name, but reserved: a bundle there would share its folder with the store's
        // downloads.
        QTest::newRow("the download folder") << entry("download", "[\"a.mdx\"]", ",\"sizeBytes\":1");
        QTest::newRow("id not a digest") << QByteArray(
            "[{\"id\":\"ABC\",\"directory\":\"1-1\",\"name\":\"n\",\"mdx\":\"a.mdx\",\"files\":[],"
            "\"sizeBytes\":1}]");
    }
    void badCatalogueFailsAndSweepsNothing()
    {
        QFETCH(QByteArray, catalog);
        QVERIFY(writeFile(m_root + QStringLiteral("/catalog.json"), catalog));
        // An unlisted folder that a successful load would sweep. It must survive a failed one,
        // since an unreadable catalogue cannot tell which folders are still wanted.
        QVERIFY(writeFile(m_root + QStringLiteral("/2-2/a.mdx"), "x"));
        FileMdictStore store(m_root);
        QVERIFY(outcomeOf(store.load()).startsWith(u"error: "));
        QVERIFY(QFileInfo::exists(m_root + QStringLiteral("/2-2/a.mdx")));
    }

    void catalogueReadingRules()
    {
        // Wrong optional values do not reject an entry: the number 1 is not a boolean and reads as
        // false, and an unknown language becomes bilingual. The folder "1-1" is not on disk
        // either, yet the entry is listed.
        const QByteArray id(64, 'b');
        QVERIFY(
            writeFile(m_root + QStringLiteral("/catalog.json"),
                      "[{\"id\":\"" + id +
                          "\",\"directory\":\"1-1\",\"name\":\"n\",\"mdx\":\"a.mdx\",\"files\":[\"a.mdx\"],"
                          "\"sizeBytes\":3,\"oxford\":1,\"definitionLanguage\":\"klingon\"}]"));
        FileMdictStore store(m_root);
        const QList<MdictBundle> list = mdictWait(store.load());
        QCOMPARE(list.size(), 1);
        QVERIFY(!list[0].oxford);
        QCOMPARE(list[0].definitionLanguage, DefinitionLanguage::bilingual);
    }

    void importsPickedFiles()
    {
        // The title carries tags, an entity and outer spaces, which must come out as the plain
        // name "Oxford & Co". The "o-def-…" classes in the record are there for the oxford flag
        // checked below.
        QVERIFY(writeFile(
            m_picked + QStringLiteral("/Oxford.mdx"),
            mdxBytes(QStringLiteral("  <b>Oxford</b> &amp; Co "), std::nullopt, QStringLiteral("2.0"),
                     QStringLiteral("<span class=\"o-def-eng\">x</span><i class=\"o-def-simp\">y</i>"))));
        // Differs from "Oxford.mdx" in case and has a volume number, and still has to count as its
        // resource.
        QVERIFY(writeFile(m_picked + QStringLiteral("/oxford.1.mdd"), mddBytes()));
        QVERIFY(writeFile(m_picked + QStringLiteral("/Oxford.css"), "b { }"));
        FileMdictStore store(m_root);
        mdictWait(store.load());
        MdictImportRequest r = request({"Oxford.mdx", "oxford.1.mdd", "Oxford.css"});
        QList<QPair<double, QString>> reports;
        // Captures a local by reference, which holds because outcomeOf() waits for the import to
        // end before the list goes out of scope.
        r.progress = [&reports](double f, const QString &key) { reports.append({f, key}); };
        const auto importing = store.importFiles(r);
        QCOMPARE(outcomeOf(importing), QString());
        const MdictBundle bundle = importing.result();
        QCOMPARE(bundle.name, QStringLiteral("Oxford & Co"));
        QCOMPARE(bundle.files, QStringList({"Oxford.mdx", "oxford.1.mdd", "Oxford.css"}));
        QVERIFY(bundle.oxford);
        // The id of a first import is the SHA-256 of the .mdx file alone, in lower-case hex;
        // resources and style sheets do not enter it.
        QCOMPARE(bundle.id, QString::fromLatin1(QCryptographicHash::hash(readFile(m_picked + "/Oxford.mdx"),
                                                                         QCryptographicHash::Sha256)
                                                    .toHex()));
        // The size covers all copied files; the 5 is the length of "b { }".
        QCOMPARE(bundle.sizeBytes, QFileInfo(m_picked + "/Oxford.mdx").size() +
                                       QFileInfo(m_picked + "/oxford.1.mdd").size() + 5);
        QVERIFY(!reports.isEmpty());
        QCOMPARE(reports.last(), qMakePair(1.0, QStringLiteral("mdict.done")));
        QVERIFY(!store.importingPath());
        // The catalogue on disk is the one in memory.
        FileMdictStore again(m_root);
        QCOMPARE(mdictWait(again.load()), QList<MdictBundle>{bundle});
        QCOMPARE(readFile(m_root + u'/' + bundle.directory + QStringLiteral("/Oxford.css")),
                 QByteArray("b { }"));
    }

    void refusesSelections_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("outcome");
        // An empty selection counts as the user backing out, not as an error.
        QTest::newRow("nothing") << QStringList() << "cancelled";
        QTest::newRow("zip with a resource") << QStringList{"d.zip", "Dict.mdd"} << "mdict.zipAlone";
        QTest::newRow("same name twice") << QStringList{"Dict.mdx", "other/Dict.mdx"} << "mdict.invalidFiles";
        QTest::newRow("not a dictionary file")
            << QStringList{"Dict.mdx", "notes.txt"} << "mdict.invalidFiles";
        QTest::newRow("two dictionaries") << QStringList{"Dict.mdx", "Other.mdx"} << "mdict.oneMdx";
        QTest::newRow("resources alone") << QStringList{"Dict.mdd"} << "mdict.oneMdx";
        // A space and a word after the name do not make a volume, unlike the "-2" and "_10"
        // endings of the last row.
        QTest::newRow("resource of another name")
            << QStringList{"Dict.mdx", "Dict images.mdd"} << "mdict.unmatchedResource";
        QTest::newRow("numbered volumes") << QStringList{"Dict.mdx", "dict-2.mdd", "Dict_10.mdd"} << "";
    }
    void refusesSelections()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, outcome);
        // All candidate files exist in every row, so the outcome depends on the selection and not
        // on a missing file.
        for (const QString &name : {"Dict.mdx", "other/Dict.mdx", "Other.mdx"})
            QVERIFY(writeFile(m_picked + u'/' + name, mdxBytes()));
        for (const QString &name : {"Dict.mdd", "Dict images.mdd", "dict-2.mdd", "Dict_10.mdd"})
            QVERIFY(writeFile(m_picked + u'/' + name, mddBytes()));
        QVERIFY(writeFile(m_picked + QStringLiteral("/notes.txt"), "t"));
        QVERIFY(writeZip(m_picked + QStringLiteral("/d.zip"), {{"Dict.mdx", mdxBytes()}}));
        FileMdictStore store(m_root);
        mdictWait(store.load());
        QCOMPARE(outcomeOf(store.importFiles(request(names))), outcome);
        // Success adds exactly one bundle folder, and a refusal must not leave a half-filled one
        // behind.
        QCOMPARE(folderNames(m_root).size(), outcome.isEmpty() ? 1 : 0);
    }

    void unsupportedDictionariesAreRefused_data()
    {
        QTest::addColumn<QString>("encrypted");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("Encrypted Yes") << "Yes"
                                       << "2.0"
                                       << "mdict.unsupportedFormat";
        QTest::newRow("Encrypted 1") << "1"
                                     << "2.0"
                                     << "mdict.unsupportedFormat";
        // 3 combines bits 1 and 2: the scrambled index alone is accepted, as the "2" row shows,
        // but the other bit makes the file unsupported.
        QTest::newRow("Encrypted 3") << "3"
                                     << "2.0"
                                     << "mdict.unsupportedFormat";
        QTest::newRow("engine 3.0") << ""
                                    << "3.0"
                                    << "mdict.unsupportedFormat";
        QTest::newRow("Encrypted 2") << "2"
                                     << "2.0"
                                     << "";
        QTest::newRow("Encrypted No") << "No"
                                      << "2.0"
                                      << "";
        // A version that does not parse as a number is no ground for refusal.
        QTest::newRow("engine not a number") << ""
                                             << "new"
                                             << "";
    }
    void unsupportedDictionariesAreRefused()
    {
        QFETCH(QString, encrypted);
        QFETCH(QString, engine);
        QFETCH(QString, outcome);
        // An empty column becomes nullopt, so the header has no Encrypted attribute at all, which
        // differs from an empty value.
        QVERIFY(writeFile(m_picked + QStringLiteral("/Dict.mdx"),
                          mdxBytes(QStringLiteral("D"),
                                   encrypted.isEmpty() ? std::nullopt : std::optional(encrypted), engine)));
        FileMdictStore store(m_root);
        mdictWait(store.load());
        QCOMPARE(outcomeOf(store.importFiles(request({"Dict.mdx"}))), outcome);
        QCOMPARE(folderNames(m_root).size(), outcome.isEmpty() ? 1 : 0);
    }

    void replacingAsksAndKeepsTheIdentity()
    {
        QVERIFY(writeFile(m_picked + QStringLiteral("/Dict.mdx"), mdxBytes(QStringLiteral("First"))));
        FileMdictStore store(m_root);
        mdictWait(store.load());
        const MdictBundle first = mdictWait(store.importFiles(request({"Dict.mdx"})));
        // Sets a choice that is not in the .mdx file, so finding it again after the replacement
        // shows it was carried over.
        mdictWait(store.saveLanguage(first, DefinitionLanguage::target));
        // Same file name but another title, so the digest changes too: the store has to recognise
        // the dictionary by something other than its content.
        QVERIFY(writeFile(m_picked + QStringLiteral("/Dict.mdx"), mdxBytes(QStringLiteral("Second"))));

        MdictImportRequest declined = request({"Dict.mdx"});
        declined.confirmReplace = [](const MdictBundle &) { return qk::Future<bool>::ready(false); };
        QCOMPARE(outcomeOf(store.importFiles(declined)), QStringLiteral("cancelled"));
        QCOMPARE(store.bundles().size(), 1);
        // Declining must leave the old folder as it was and remove whatever was prepared for the
        // new one.
        QCOMPARE(folderNames(m_root), QStringList{first.directory});

        const MdictBundle second = mdictWait(store.importFiles(request({"Dict.mdx"})));
        // The id stays that of the first import, so after a replacement it is no longer the digest
        // of the stored .mdx file.
        QCOMPARE(second.id, first.id);
        QCOMPARE(second.name, QStringLiteral("Second"));
        QCOMPARE(second.definitionLanguage, DefinitionLanguage::target);
        QCOMPARE(store.bundles(), QList<MdictBundle>{second});
        // The list holds the new folder alone: the replaced one is deleted once the import is
        // done.
        QCOMPARE(folderNames(m_root), QStringList{second.directory});
    }

    void importsZipArchives_data()
    {
        QTest::addColumn<QList<ZipItem>>("items");
        QTest::addColumn<QString>("outcome");
        const QByteArray mdx = mdxBytes();
        QTest::newRow("stored and deflated, in folders")
            << QList<ZipItem>{{"Dict/Dict.mdx", mdx, ZIP_CM_STORE},
                              {"Dict/Dict.mdd", mddBytes(), ZIP_CM_DEFLATE}}
            << "";
        // Both junk entries would break the import if they counted: one has the dictionary's own
        // name and the other is a second .mdx.
        QTest::newRow("mac copies and hidden files skipped")
            << QList<ZipItem>{{"Dict.mdx", mdx}, {"__MACOSX/Dict.mdx", "junk"}, {"._Dict.mdx", "junk"}} << "";
        // Entries lose their folders on import, so "a/A.mdd" and "b/a.mdd" land side by side, and
        // they clash because case is ignored.
        QTest::newRow("duplicate names in folders")
            << QList<ZipItem>{{"Dict.mdx", mdx}, {"a/A.mdd", mddBytes()}, {"b/a.mdd", mddBytes()}}
            << "mdict.zipDuplicateName";
        QTest::newRow("no dictionary") << QList<ZipItem>{{"readme.css", "x"}} << "mdict.zipOneMdx";
        // The dictionary itself is sound; the compression method alone gets it refused, while
        // stored and deflated entries pass.
        QTest::newRow("bzip2") << QList<ZipItem>{{"Dict.mdx", mdx, ZIP_CM_BZIP2}} << "mdict.zipInvalid";
        QTest::newRow("encrypted") << QList<ZipItem>{{"Dict.mdx", mdx, ZIP_CM_DEFLATE, true}}
                                   << "mdict.zipInvalid";
        QTest::newRow("escaping names stay inside")
            << QList<ZipItem>{{"../../Dict.mdx", mdx}, {"/abs/Dict.mdd", mddBytes()}} << "";
    }
    void importsZipArchives()
    {
        QFETCH(QList<ZipItem>, items);
        QFETCH(QString, outcome);
        QVERIFY(writeZip(m_picked + QStringLiteral("/d.zip"), items));
        FileMdictStore store(m_root);
        mdictWait(store.load());
        const auto result = store.importFiles(request({"d.zip"}));
        QCOMPARE(outcomeOf(result), outcome);
        QCOMPARE(folderNames(m_root).size(), outcome.isEmpty() ? 1 : 0);
        // Where "../../Dict.mdx" would land if it were followed from a folder inside the root: two
        // levels up is the temporary folder itself.
        QVERIFY(!QFileInfo::exists(m_dir.path() + QStringLiteral("/Dict.mdx")));
        if (outcome.isEmpty()) {
            QCOMPARE(result.result().mdx, QStringLiteral("Dict.mdx"));
            QCOMPARE(readFile(m_root + u'/' + result.result().directory + QStringLiteral("/Dict.mdx")),
                     mdxBytes());
        }
    }

    // libzip reads a name without the UTF-8 flag as CP437, in which the bell byte is "•": the name
    // as stored holds a control byte, so the entry is skipped like every name that is not plain.
    void zipNamesWithControlBytesAreSkipped()
    {
        QVERIFY(writeZip(
            m_picked + QStringLiteral("/d.zip"),
            {{"Dict.mdx", mdxBytes()}, {QStringLiteral("bell\x07.css"), "b { }"}, {"Dict.css", "i { }"}}));
        FileMdictStore store(m_root);
        mdictWait(store.load());
        const auto result = store.importFiles(request({"d.zip"}));
        QCOMPARE(outcomeOf(result), QString());
        QCOMPARE(result.result().files, QStringList({"Dict.mdx", "Dict.css"}));
        // The folder listing is sorted by name, so the style sheet comes first here, while the
        // bundle keeps the archive's order.
        QCOMPARE(QDir(m_root + u'/' + result.result().directory).entryList(QDir::Files),
                 QStringList({"Dict.css", "Dict.mdx"}));
    }

    // Saves and downloads killed before their rename left temporary files: the next load removes
    // them. The catalogue is written through catalog.pending, replacing whatever stands there.
    void leftoverTemporaryFilesAreSwept()
    {
        QVERIFY(writeFile(m_root + QStringLiteral("/catalog.json.tmp-4242-0"), "["));
        QVERIFY(writeFile(m_root + QStringLiteral("/catalog.json.tmp-4242-1"), "[{"));
        QVERIFY(writeFile(m_root + QStringLiteral("/download/meta.json.tmp-17-3"), "{"));
        // Ends much like the swept names but does not belong to the catalogue or a download, so
        // the sweep must match more than ".tmp-".
        QVERIFY(writeFile(m_root + QStringLiteral("/notes.tmp-1"), "n")); // not one of ours
        const QString outside = m_dir.path() + QStringLiteral("/outside-pending");
        QVERIFY(writeFile(outside, "mine"));
        // Makes the pending file a link to a file outside the root; a save that opened it for
        // writing would overwrite that target.
        QVERIFY(QFile::link(outside, m_root + QStringLiteral("/catalog.pending")));
        FileMdictStore store(m_root);
        mdictWait(store.load());
        // QDir::System adds links whose target is missing, so the pending link would be listed
        // even if its target had been deleted.
        QCOMPARE(QDir(m_root).entryList(QDir::Files | QDir::System),
                 QStringList({"catalog.pending", "notes.tmp-1"}));
        QCOMPARE(QDir(m_root + QStringLiteral("/download")).entryList(QDir::Files), QStringList());

        QVERIFY(writeFile(m_picked + QStringLiteral("/Dict.mdx"), mdxBytes()));
        const auto importing = store.importFiles(request({"Dict.mdx"}));
        QCOMPARE(outcomeOf(importing), QString());
        // The save replaced the link instead of writing through it.
        QCOMPARE(readFile(outside), QByteArray("mine"));
        // The pending file has become catalog.json, so nothing of the save is left under its
        // temporary name.
        QCOMPARE(QDir(m_root).entryList(QDir::Files | QDir::System),
                 QStringList({"catalog.json", "notes.tmp-1"}));
        FileMdictStore again(m_root);
        QCOMPARE(mdictWait(again.load()), QList<MdictBundle>{importing.result()});
    }

    void damagedZipEntriesLeaveNothing_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("wrong crc") << "crc";
        QTest::newRow("inflates past its size") << "bomb";
    }
    void damagedZipEntriesLeaveNothing()
    {
        QFETCH(QString, damage);
        const QString path = m_picked + QStringLiteral("/d.zip");
        // A megabyte of one letter deflates at best about a thousandfold, so roughly a kilobyte
        // remains: small to write, yet long enough to cut bytes from its middle.
        QByteArray big(1 << 20, 'a');
        // The dictionary is stored, so one of its bytes can be changed in place; the style sheet
        // comes second, and the offsets below rely on that order.
        QVERIFY(writeZip(path, {{"Dict.mdx", mdxBytes(), ZIP_CM_STORE}, {"Dict.css", big, ZIP_CM_DEFLATE}}));
        QByteArray zip = readFile(path);
        // Central directory records begin with this signature and follow the entries' order, so
        // the last match belongs to the second entry.
        const qsizetype central = zip.lastIndexOf(QByteArray("PK\x01\x02", 4));
        const qsizetype cssCentral = central; // the last central record is Dict.css
        if (damage == u"truncated") {
            // The deflated data loses its end; the directory still declares the full size.
            const qsizetype local = zip.indexOf(QByteArray("PK\x03\x04", 4), 4);
            // The search starts at 4 to pass the first local header at offset 0. Header and name
            // take 38 bytes, so 100 bytes on is inside the deflated data.
            zip.remove(local + 100, 20);
            zip = zip.left(zip.size()); // the directory moved: libzip finds it from the end
        } else if (damage == u"crc") {
            // The first match is the name in the first local header, at offset 30; 8 skips the
            // name and 40 more goes into the data, giving 78 without extra fields.
            const qsizetype mdx = zip.indexOf(QByteArray("Dict.mdx")) + 8 + 40; // inside the stored data
            // XOR with a non-zero value is sure to change the byte, and a CRC-32 detects any
            // change confined to one byte.
            zip[mdx] = char(zip[mdx] ^ 0x55);
        } else {
            // The directory and local header say 100 bytes, the data inflates to a megabyte.
            for (qsizetype at : {cssCentral + 24, zip.indexOf(QByteArray("PK\x03\x04", 4), 4) + 22}) {
                // These four bytes are the uncompressed size, little-endian, at offset 24 of the
                // central record and 22 of the local header. Writing 100, 0, 0, 0 turns 1048576
                // into 100; both copies are changed so that they agree.
                zip[at] = 100;
                zip[at + 1] = zip[at + 2] = zip[at + 3] = 0;
            }
        }
        QVERIFY(writeFile(path, zip));
        FileMdictStore store(m_root);
        mdictWait(store.load());
        const QString outcome = outcomeOf(store.importFiles(request({"d.zip"})));
        // Cutting bytes also shifts the directory against its recorded offset, so that row may
        // fail with a general error; the other two must give the exact key.
        QVERIFY2(outcome == u"mdict.zipInvalid" || (damage == u"truncated" && outcome.startsWith(u"error")),
                 qPrintable(outcome));
        QCOMPARE(folderNames(m_root), QStringList());
        QVERIFY(store.bundles().isEmpty());
    }

    void sameDictionaryAsZipIsRefused()
    {
        QVERIFY(writeFile(m_picked + QStringLiteral("/Dict.mdx"), mdxBytes(QStringLiteral("Mine"))));
        FileMdictStore store(m_root);
        mdictWait(store.load());
        mdictWait(store.importFiles(request({"Dict.mdx"})));
        QVERIFY(
            writeZip(m_picked + QStringLiteral("/d.zip"), {{"Dict.mdx", mdxBytes(QStringLiteral("Mine"))}}));
        const auto result = store.importFiles(request({"d.zip"}));
        // Catches by hand because outcomeOf() returns the key alone, and the parameters are
        // checked here as well.
        try {
            mdictWait(result);
            QFAIL("imported twice");
        } catch (const MdictImportException &e) {
            // The request would agree to a replacement, yet an archive of an installed dictionary
            // is refused; picked files get the question instead.
            QCOMPARE(e.key, QStringLiteral("mdict.zipExists"));
            QCOMPARE(e.params.value(QStringLiteral("name")), QStringLiteral("Mine"));
        }
        QCOMPARE(folderNames(m_root).size(), 1);
    }

    void cancellingWhileCopyingLeavesNothing()
    {
        // A much larger dictionary than the three-entry sample, meant to give the copy room to
        // report progress before it ends.
        MdictWriterOptions options = mdictSyntheticOptions();
        QVERIFY(writeMdictFile(m_picked + QStringLiteral("/Big.mdx"), mdictSyntheticEntries(30000, 190),
                               options));
        FileMdictStore store(m_root);
        mdictWait(store.load());
        bool cancel = false;
        MdictImportRequest r = request({"Big.mdx"}, [&cancel] { return cancel; });
        // Raises the flag at the first report above zero, so the import has begun when it is
        // cancelled and there is something to clean up. The flag stays set, and it outlives the
        // import because outcomeOf() waits.
        r.progress = [&cancel](double fraction, const QString &) { cancel = cancel || fraction > 0; };
        QCOMPARE(outcomeOf(store.importFiles(r)), QStringLiteral("cancelled"));
        QCOMPARE(folderNames(m_root), QStringList());
        QVERIFY(!store.importingPath());
    }

    void deletingRemovesFolderAndEntry()
    {
        QVERIFY(writeFile(m_picked + QStringLiteral("/Dict.mdx"), mdxBytes()));
        FileMdictStore store(m_root);
        mdictWait(store.load());
        const MdictBundle bundle = mdictWait(store.importFiles(request({"Dict.mdx"})));
        // A reader is open on the dictionary; deleting closes it.
        mdictWait(store.readerAt(m_root + u'/' + bundle.directory + QStringLiteral("/Dict.mdx")));
        mdictWait(store.remove(bundle));
        QVERIFY(store.bundles().isEmpty());
        QCOMPARE(folderNames(m_root), QStringList());
        mdictWait(store.remove(bundle)); // already gone: still fine
        // A fresh store confirms that the entry is gone from the saved catalogue too, not just
        // from memory.
        FileMdictStore again(m_root);
        QVERIFY(mdictWait(again.load()).isEmpty());
    }

    void failedOpeningStaysUntilClosed()
    {
        const QString path = m_root + QStringLiteral("/x.mdx");
        // The explicit length is needed, as a literal starting with a NUL would give an empty
        // array. Two bytes are too few for a header, which fails the opening.
        QVERIFY(writeFile(path, QByteArray("\x00\x00", 2)));
        FileMdictStore store(m_root);
        QCOMPARE(outcomeOf(store.readerAt(path)), QStringLiteral("error: Truncated MDict header"));
        QVERIFY(writeFile(path, mdxBytes()));
        // The file is valid by now, but the failed opening is remembered for this path, so the
        // same error comes back without a new attempt.
        QCOMPARE(outcomeOf(store.readerAt(path)), QStringLiteral("error: Truncated MDict header"));
        mdictWait(store.closePath(path));
        // Closing the path dropped the remembered failure, so this call reads the file afresh.
        QCOMPARE(outcomeOf(store.readerAt(path)), QString());
    }
};

QTEST_GUILESS_MAIN(TstFileMdictStore)
#include "tst_file_mdict_store.moc"
