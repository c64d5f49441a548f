// The MDict rows of the dictionary settings over a real MDict service and store: the dictionary
// rows (selection, no-MDD note, sliding open to add resources or delete), the import row through
// the file picker with its progress and one message per outcome (parameters filled in, none for a
// cancel), retry after a failed catalogue load, and the link dialog's rules. Rendered in both
// themes and layouts (QUOKKA_VIEW_PNG_DIR keeps the renders).
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/settings/local_dict_page.h"
#include "features/settings/mdict_section.h"
#include "features/settings/mdict_url_dialog.h"
#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/local_dict_service.h"
#include "services/dict/local_dict_store.h"
#include "services/dict/mdict/mdict_service.h"
#include "services/language/language_settings_service.h"
#include "support/desktop_stand_ins.h"
#include "support/dictionary_harness.h"
#include "support/file_bytes.h"
#include "support/mdict_wait.h"
#include "support/mdict_writer.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/overlay_host.h"
#include "widgets/overlay_route.h"
#include "widgets/settings_rows.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <zip.h>

namespace {

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// Builds a dictionary of two entries. The title is stored inside it and differs from the file
// name, so a test can tell which of the two a row shows: Oxford.mdx appears as Pocket Oxford.
QByteArray dictionary(const QString &title)
{
    MdictWriterOptions options;
    options.extraAttributes = {{S("Title"), title}};
    return buildMdict(mdictTextEntries({{S("run"), S("<b>run</b>")}, {S("walk"), S("<b>walk</b>")}}),
                      options);
}

// Builds a resource file with a single entry, whose key is a path with backslashes. The content is
// just three bytes and not a real picture, so it is good for importing but not for showing.
QByteArray resources()
{
    MdictWriterOptions options;
    options.encoding = std::nullopt;
    return buildMdict({{S("\\img\\a.png"), QByteArray("PNG")}}, options);
}

// Two records with the same base name in different folders.
bool writeDuplicateZip(const QString &path, const QByteArray &mdx)
{
    int error = 0;
    // Creates the archive, or empties one already at that path, so the result holds just the two
    // records added below.
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    for (const char *name : {"Dict.mdx", "copy/Dict.mdx"}) {
        // The last argument of zip_source_buffer hands the buffer to libzip, which frees it. Each
        // record therefore needs its own malloc copy; passing the QByteArray's memory would free
        // what Qt owns.
        void *copy = malloc(size_t(mdx.size()));
        memcpy(copy, mdx.constData(), size_t(mdx.size()));
        zip_source_t *source = zip_source_buffer(zip, copy, zip_uint64_t(mdx.size()), 1);
        if (zip_file_add(zip, name, source, ZIP_FL_OVERWRITE) < 0)
            return false;
    }
    // libzip writes the archive only here, so the copies have to live until this call, and a write
    // error shows up in its result.
    return zip_close(zip) == 0;
}

} // namespace

class TstMdictSection : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The language and dictionary settings hold raw pointers to this store, so it may be replaced
    // only after the registry has let go of them.
    std::unique_ptr<qk::KeyValueStore> m_prefs;
    std::unique_ptr<QWidget> m_window;
    QPointer<LocalDictPage> m_page;
    // What the file picker answers with. It is read when the picker is asked, so it has to be set
    // before the import starts.
    QList<QUrl> m_picks;
    // Numbers the preferences, support and store paths of each open(). Tests also use it to find
    // the current store's catalogue on disk.
    int m_n = 0;

    // Looked up afresh on every call, since open() and the restart test put a new service in the
    // registry.
    MdictService &mdict() { return qk::Registry::instance().find<MdictService>(); }
    DictionarySettingsService &settings()
    {
        return qk::Registry::instance().find<DictionarySettingsService>();
    }
    QString file(const char *name) const { return m_dir.filePath(S(name)); }

    static void applyTheme(bool dark) { dict_test::applyCoralTheme(dark); }

    // Fresh services over a store root (a catalogue may be written there first) and the page.
    void open(QSize size = {420, 760}, const QByteArray &catalogue = {})
    {
        // Page before services, and services before the preferences they point to: this order
        // keeps each object alive as long as something uses it.
        m_window.reset();
        auto &registry = qk::Registry::instance();
        registry.clear();
        ++m_n;
        // The answer is a future that is already complete, so an import gets past the picker
        // without waiting for a dialog.
        registerStandIn<StandInFilePicker>().answer = [this](QWidget *, const qk::FilePickRequest &) {
            return qk::Future<QList<QUrl>>::ready(m_picks);
        };
        m_prefs =
            std::make_unique<qk::KeyValueStore>(m_dir.filePath(QStringLiteral("prefs%1.json").arg(m_n)));
        registry.put<LanguageSettingsService>(
            std::make_unique<LanguageSettingsService>(m_prefs.get(), [] { return QLocale(S("en_US")); }));
        registry.find<LanguageSettingsService>().setNativeLang(S("ja"));
        registry.put<LocalDictService>(std::make_unique<LocalDictService>(
            std::make_unique<LocalDictStoreImpl>(m_dir.filePath(QStringLiteral("support%1").arg(m_n)))));
        auto *dictSettings = registry.put<DictionarySettingsService>(
            std::make_unique<DictionarySettingsService>(m_prefs.get()));
        const QString root = m_dir.filePath(QStringLiteral("store%1").arg(m_n));
        // The catalogue has to be on disk before the service is registered, because the service
        // reads it from there when it loads.
        if (!catalogue.isEmpty()) {
            QDir().mkpath(root);
            QVERIFY(writeFileBytes(root + S("/catalog.json"), catalogue));
        }
        MdictService::Options options;
        options.root = root;
        options.canPlayAudio = [] { return false; };
        auto *service = registry.put<MdictService>(std::make_unique<MdictService>(dictSettings, options));
        service->onInit();
        // Waits for the load to end, so the page opens on a settled catalogue, loaded or failed.
        // The restart test builds its page without this wait on purpose.
        mdictWait(service->reload());
        m_window = std::make_unique<QWidget>();
        m_window->resize(size);
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_page = new LocalDictPage;
        layout->addWidget(m_page);
        OverlayHost::setMainWindow(m_window.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    // Runs a whole import from the page: sets the picker's answer, waits for the end and gives the
    // rows and messages time to follow.
    void importPicked(QList<QUrl> picks, std::optional<MdictBundle> supplement = std::nullopt)
    {
        m_picks = std::move(picks);
        mdictWait(importMdict(m_page, mdict(), supplement));
        settle();
    }

    // Lets the events that rebuild rows and show messages run. Row pointers taken before it may be
    // out of date after it.
    void settle()
    {
        QTest::qWait(20);
        QCoreApplication::processEvents();
    }

    // Searches the whole window and not just the page, because the dialogs and the messages have
    // to be found as well.
    template<typename T = QWidget>
    T *child(const QString &name) const
    {
        return m_window ? m_window->findChild<T *>(name) : nullptr;
    }

    // Collects every message in the window now. Comparing the whole list with one entry therefore
    // also proves that nothing else was said.
    QStringList toasts() const
    {
        QStringList out;
        if (m_window)
            for (QLabel *l : m_window->findChildren<QLabel *>(S("app-toast-message")))
                out << l->text();
        return out;
    }

    void save(const QString &name) { QVERIFY(dict_test::saveRender(m_window.get(), S("mdict-") + name)); }

private slots:
    void initTestCase()
    {
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        applyTheme(false);
        // The files are written once and only read by the tests. Oxford has a dictionary and a
        // resource file under one base name, Plain has no resources, and the last two are there to
        // be refused.
        QVERIFY(writeFileBytes(file("Oxford.mdx"), dictionary(S("Pocket Oxford"))));
        QVERIFY(writeFileBytes(file("Oxford.mdd"), resources()));
        QVERIFY(writeFileBytes(file("Plain.mdx"), dictionary(S("Plain Words"))));
        QVERIFY(writeFileBytes(file("notes.txt"), "not a dictionary"));
        QVERIFY(writeDuplicateZip(file("twice.zip"), dictionary(S("Twice"))));
    }
    // Runs after each test. The overlay host is told to forget the window that has just been
    // deleted.
    void cleanup()
    {
        m_window.reset();
        OverlayHost::setMainWindow(nullptr);
        qk::Registry::instance().clear();
    }

    // A known share is shown as a rounded percentage, so 0.995 becomes 100. A negative value means
    // that the size is unknown, and the text then stands alone.
    void statusText_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("text");
        QTest::newRow("copying") << S("mdict.copying") << 0.42 << S("Copying 42%");
        QTest::newRow("rounded") << S("mdict.extracting") << 0.995 << S("Extracting 100%");
        QTest::newRow("unknown size") << S("mdict.downloading") << -1.0 << S("Downloading");
    }
    void statusText()
    {
        QFETCH(QString, key);
        QFETCH(double, progress);
        QFETCH(QString, text);
        // The text is made by a static function, so no page or service is needed here.
        QCOMPARE(MdictImportTile::statusText(key, progress), text);
    }

    // Goes from import to selection to deletion with two dictionaries, one with resources and one
    // without.
    void importsShowRowsAndSelect()
    {
        open();
        importPicked({QUrl::fromLocalFile(file("Oxford.mdx")), QUrl::fromLocalFile(file("Oxford.mdd"))});
        QTRY_COMPARE(toasts(), QStringList{trKey(S("mdict.done"))});
        // The second pick isn't a local file and adds nothing: after both imports there are two
        // dictionaries, not three.
        importPicked({QUrl::fromLocalFile(file("Plain.mdx")), QUrl(S("https://example.org/Other.mdx"))});
        QCOMPARE(mdict().bundles.value().size(), 2);
        settle();
        // Copies, not references, because the ids are still needed after the list has changed. The
        // bundles come in the order they were imported.
        const MdictBundle oxford = mdict().bundles.value()[0];
        const MdictBundle plain = mdict().bundles.value()[1];
        auto *oxfordRow = child<MdictSourceTile>(S("mdict-") + oxford.id);
        auto *plainRow = child<MdictSourceTile>(S("mdict-") + plain.id);
        QVERIFY(oxfordRow && plainRow);
        QCOMPARE(oxfordRow->tile()->title(), S("Pocket Oxford"));
        // Only a dictionary without resources carries a note; the one imported with its MDD has no
        // subtitle.
        QVERIFY(!oxfordRow->tile()->subtitle());
        QCOMPARE(plainRow->tile()->subtitle().value_or(QString()), trKey(S("mdict.noResources")));
        QVERIFY(child(S("mdict-import-row")));

        // A tap selects; the check mark follows.
        QTest::mouseClick(plainRow, Qt::LeftButton, {}, QPoint(40, plainRow->height() / 2));
        QTRY_COMPARE(settings().source.value(), DictSource::mdict);
        QCOMPARE(settings().mdictId.value(), plain.id);
        settle();
        // The row is looked up again, as the selection may have rebuilt it.
        plainRow = child<MdictSourceTile>(S("mdict-") + plain.id);
        QVERIFY(plainRow->tile()->findChild<SettingsCheckmark *>()->isSelected());
        QVERIFY(!child<MdictSourceTile>(S("mdict-") + oxford.id)
                     ->tile()
                     ->findChild<SettingsCheckmark *>()
                     ->isSelected());

        // Deleting the selected dictionary from its slid-open row: the default source takes over.
        plainRow->open();
        // Time for the row to finish sliding, so that the click lands on an action that is in
        // place.
        QTest::qWait(300);
        // The actions fill the right end of the row. The pane's right edge equals the row's width,
        // so in a row 400 wide the click goes to x = 390.
        const QRectF pane(plainRow->width() - plainRow->paneWidth(), 0, plainRow->paneWidth(),
                          plainRow->height());
        // Checked before the click to be sure which action it hits: 1 is the outermost one, which
        // deletes.
        QCOMPARE(plainRow->actionAt(QPoint(int(pane.right()) - 10, plainRow->height() / 2)), 1);
        QTest::mouseClick(plainRow, Qt::LeftButton, {},
                          QPoint(int(pane.right()) - 10, plainRow->height() / 2));
        QTRY_COMPARE(mdict().bundles.value().size(), 1);
        // The selected dictionary no longer exists, so the source can't stay on MDict.
        QVERIFY(settings().source.value() != DictSource::mdict);
        QTRY_VERIFY(!child(S("mdict-") + plain.id));
    }

    // Each outcome is one message, with its values filled in; a cancel and an empty pick say nothing.
    void importOutcomes()
    {
        open();
        importPicked({});
        QCOMPARE(toasts(), QStringList());
        importPicked({QUrl::fromLocalFile(file("notes.txt"))});
        QTRY_COMPARE(toasts(), QStringList{trKey(S("mdict.invalidFiles"))});
        // A new window, so the message of the previous outcome isn't counted with the next one.
        open();
        // Both records are called Dict.mdx once their folders are left out. The import is refused
        // as a whole, so neither of them is added.
        importPicked({QUrl::fromLocalFile(file("twice.zip"))});
        QTRY_COMPARE(toasts(),
                     QStringList{trParams(S("mdict.zipDuplicateName"), {{S("name"), S("Dict.mdx")}})});
        // The expected text above comes from the same kind of lookup, so a name left out on both
        // sides would go unnoticed there. This check reads the name itself.
        QVERIFY(toasts().first().contains(u"Dict.mdx"));
        QVERIFY(mdict().bundles.value().isEmpty());

        open();
        // Cancelled before its first poll: nothing is said and nothing is added.
        m_picks = {QUrl::fromLocalFile(file("Oxford.mdx"))};
        const qk::Future<void> running = importMdict(m_page, mdict());
        // The picker has answered at once, so the import is already marked as running when the
        // call returns, and the cancel arrives before the event loop has turned.
        QVERIFY(mdict().importing.value());
        mdict().cancelImport();
        mdictWait(running);
        settle();
        QCOMPARE(toasts(), QStringList());
        QVERIFY(mdict().bundles.value().isEmpty());
    }

    // Imports started from the import row, as its menu starts them: the page rebuilds its rows while
    // the import runs, and the row still asks and reports. A second import of the same files asks to
    // replace; declined, it says the dictionary was kept.
    void repeatedImportFromTheRowSaysWhy()
    {
        open();
        const QList<QUrl> oxford{QUrl::fromLocalFile(file("Oxford.mdx")),
                                 QUrl::fromLocalFile(file("Oxford.mdd"))};
        m_picks = oxford;
        auto *row = child<MdictImportTile>(S("mdict-import"));
        QVERIFY(row);
        mdictWait(importMdict(row, mdict()));
        QTRY_COMPARE(toasts(), QStringList{trKey(S("mdict.done"))});
        QCOMPARE(mdict().bundles.value().size(), 1);
        // The very same row is still there after the rebuild, which is why it can be the starting
        // point of the later imports too.
        QCOMPARE(child<MdictImportTile>(S("mdict-import")), row);

        // Answers the question while the import is waiting for it. The import runs on a future, so
        // the test can go on to wait for the visible button, check that the message names the
        // dictionary, and press the one it was given.
        auto answerReplace = [this](const char *button) {
            QPushButton *pressed = nullptr;
            QTRY_VERIFY((pressed = child<QPushButton>(S(button))) && pressed->isVisible());
            QVERIFY(child<QWidget>(S("confirm-dialog"))
                        ->findChild<QLabel *>(S("confirm-dialog-message"))
                        ->text()
                        .contains(u"Pocket Oxford"));
            pressed->click();
        };
        m_picks = oxford;
        qk::Future<void> again = importMdict(row, mdict());
        answerReplace("confirm-dialog-cancel");
        mdictWait(again);
        settle();
        // Searches among the messages instead of comparing the whole list, since the one from the
        // first import may still be showing.
        QTRY_VERIFY(toasts().contains(trParams(S("mdict.kept"), {{S("name"), S("Pocket Oxford")}})));
        QCOMPARE(mdict().bundles.value().size(), 1);

        // Confirmed, the same files replace it and it is done.
        m_picks = oxford;
        again = importMdict(row, mdict());
        answerReplace("confirm-dialog-confirm");
        mdictWait(again);
        QTRY_VERIFY(toasts().contains(trKey(S("mdict.done"))));
        // Replacing leaves one dictionary; it doesn't add a second one with the same title.
        QCOMPARE(mdict().bundles.value().size(), 1);
    }

    // Every catalogue entry keeps a row of its full height: when the services start with the
    // catalogue on disk (a restart), and after the page grows while it is shown.
    void everyCatalogueEntryShows()
    {
        // Shorter than the page, so the page scrolls.
        const QSize size(420, 360);
        open(size);
        // Agrees to any replacement, so the import never stops to ask.
        auto yes = [](const MdictBundle &) { return qk::Future<bool>::ready(true); };
        mdictWait(mdict().importFiles(
            {{file("Oxford.mdx"), S("Oxford.mdx")}, {file("Oxford.mdd"), S("Oxford.mdd")}}, yes));
        mdictWait(mdict().select(mdict().bundles.value().first()));
        // The folder open() has just used. The second service is pointed at it to find what the
        // first one saved.
        const QString root = m_dir.filePath(QStringLiteral("store%1").arg(m_n));
        // A copy, because it has to outlive the service that holds the bundle; the lambda below
        // refers to it after the restart as well.
        const QString id = mdict().bundles.value().first().id;
        // A row could exist and yet be squeezed by the short window. So the dictionary row must be
        // visible and at least as high as its tile asks for, and both rows must be at least 40
        // high.
        const auto rowsHold = [this, &id] {
            auto *row = child<MdictSourceTile>(S("mdict-") + id);
            auto *import = child<QWidget>(S("mdict-import-row"));
            return row && import && row->isVisible() && row->height() >= row->tile()->sizeHint().height() &&
                   row->height() >= 40 && import->height() >= 40;
        };
        settle();
        QVERIFY(rowsHold());
        // A later rebuild: the dictionary settings change under the page.
        settings().setAutoPronounce(!settings().autoPronounce.value());
        settle();
        QTRY_VERIFY(rowsHold());

        // The next start: the catalogue is read from disk as the page is built.
        m_window.reset();
        auto &registry = qk::Registry::instance();
        MdictService::Options options;
        options.root = root;
        options.canPlayAudio = [] { return false; };
        // Registering starts the catalogue's load; the page is built before it has finished.
        registry.put<MdictService>(std::make_unique<MdictService>(&settings(), options));
        m_window = std::make_unique<QWidget>();
        m_window->resize(size);
        auto *layout = new QVBoxLayout(m_window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        m_page = new LocalDictPage;
        layout->addWidget(m_page);
        OverlayHost::setMainWindow(m_window.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // The load ends while the page is on show, so the row has to appear through a rebuild and
        // not when the page is constructed.
        QTRY_VERIFY(mdict().loaded.value());
        settle();
        QTRY_VERIFY(rowsHold());
    }

    // A catalogue that can't be parsed must offer a retry and stop imports from the row until a
    // load succeeds.
    void failedLoadOffersRetry()
    {
        open({420, 760}, "{not json");
        QVERIFY(mdict().loadFailed.value());
        settle();
        auto *retry = child<QPushButton>(S("mdict-import-retry"));
        QVERIFY(retry);
        QVERIFY(!child<SettingsTile>(S("mdict-import-row"))->hasTapAction());
        // With the broken file gone, the retry finds no catalogue, which counts as an empty one
        // and not as a failure.
        QFile::remove(m_dir.filePath(QStringLiteral("store%1/catalog.json").arg(m_n)));
        retry->click();
        QTRY_VERIFY(mdict().loaded.value() && !mdict().loadFailed.value());
        settle();
        QVERIFY(!child<QPushButton>(S("mdict-import-retry")));
        // The row can be tapped again and the retry button has gone, so the page has followed the
        // service back.
        QVERIFY(child<SettingsTile>(S("mdict-import-row"))->hasTapAction());
    }

    // An https link with a host is accepted. Plain http passes only for a loopback address, and
    // then only in the test environment: the same link is refused in production, and an outside
    // host is refused in both.
    void linkRules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("testEnvironment");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("https") << S("https://example.org/d.zip") << false << true;
        QTest::newRow("http") << S("http://example.org/d.zip") << false << false;
        QTest::newRow("no host") << S("https://") << false << false;
        QTest::newRow("not a link") << S("dictionary") << false << false;
        QTest::newRow("other scheme") << S("ftp://example.org/d.zip") << false << false;
        QTest::newRow("loopback, test") << S("http://127.0.0.1:8787/files/d.zip") << true << true;
        QTest::newRow("loopback v6, test") << S("http://[::1]:8787/d.zip") << true << true;
        QTest::newRow("loopback, production") << S("http://127.0.0.1:8787/files/d.zip") << false << false;
        QTest::newRow("outside http, test") << S("http://example.org/d.zip") << true << false;
    }
    void linkRules()
    {
        QFETCH(QString, text);
        QFETCH(bool, testEnvironment);
        QFETCH(bool, accepted);
        // Strict parsing doesn't repair a malformed link. A plain word still parses, but as a
        // relative address without a scheme, so the rule has to refuse it itself.
        QCOMPARE(MdictUrlDialog::acceptsLink(QUrl(text, QUrl::StrictMode), testEnvironment), accepted);
    }

    // The dialog starts with a link whose download is pending and shows a note about resuming it.
    // The note must follow the typed text, and the future must complete only with a link that is
    // accepted.
    void linkDialog()
    {
        open();
        const QUrl pending(S("https://example.org/big.zip"));
        // The call returns while the dialog is open, so the test can type into it and then read
        // the link from this future.
        const qk::Future<QVariant> answer =
            showPaneDialog(m_page, [pending](OverlayRoute &route) -> QWidget * {
                return new MdictUrlDialog(route, pending);
            });
        QTRY_VERIFY(child<MdictUrlDialog>(S("mdict-url-dialog")));
        auto *dialog = child<MdictUrlDialog>(S("mdict-url-dialog"));
        auto *resume = child<QLabel>(S("mdict-url-resume"));
        auto *error = child<QLabel>(S("mdict-url-error"));
        QVERIFY(resume->isVisible());
        QVERIFY(!error->isVisible());
        save(S("url-dialog-light-compact"));
        // Another link hides the note; an http link is refused until the user types again.
        dialog->field()->selectAll();
        QTest::keyClicks(dialog->field(), S("http://example.org/x.zip"));
        QVERIFY(!resume->isVisible());
        // Return submits the link, just as the button does. The refused one keeps the dialog open,
        // so no answer may be ready yet.
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        QVERIFY(dialog->isInvalid() && error->isVisible());
        QVERIFY(!answer.isReady());
        QTest::keyClick(dialog->field(), Qt::Key_Backspace);
        QVERIFY(!dialog->isInvalid() && !error->isVisible());
        // The spaces around the link are ignored: it counts as the pending one again, so the note
        // returns, and the answer comes back without them.
        dialog->field()->setText(S("  https://example.org/big.zip  "));
        QVERIFY(resume->isVisible());
        child<QPushButton>(S("mdict-url-download"))->click();
        QTRY_VERIFY(answer.isReady());
        QCOMPARE(answer.result().toUrl(), pending);
    }

    // Two themes by two widths; the tag ends up in the picture names.
    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("wide");
        for (bool dark : {false, true})
            for (bool wide : {false, true})
                QTest::newRow(qPrintable(
                    QStringLiteral("%1-%2").arg(dark ? "dark" : "light", wide ? "wide" : "compact")))
                    << dark << wide;
    }
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        applyTheme(dark);
        open(wide ? QSize(1180, 760) : QSize(420, 760));
        auto yes = [](const MdictBundle &) { return qk::Future<bool>::ready(true); };
        mdictWait(mdict().importFiles(
            {{file("Oxford.mdx"), S("Oxford.mdx")}, {file("Oxford.mdd"), S("Oxford.mdd")}}, yes));
        // A second import, so the dictionary without resources becomes the last bundle. Its row is
        // the one slid open below.
        mdictWait(mdict().importFiles({{file("Plain.mdx"), S("Plain.mdx")}}, yes));
        mdictWait(mdict().select(mdict().bundles.value().first()));
        settle();
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        save(S("section-") + tag);
        auto *row = child<MdictSourceTile>(S("mdict-") + mdict().bundles.value().last().id);
        row->open();
        QTest::qWait(300);
        save(S("section-slid-") + tag);
        row->close(false);
        // The progress block, as an import shows it.
        mdict().importProgress.set(0.42);
        // Progress and status are set before the importing flag, so the block has its values when
        // it appears. No import is running; the service's own state is set by hand to get a fixed
        // picture.
        mdict().importStatus.set(S("mdict.copying"));
        mdict().importing.set(true);
        QTest::qWait(50);
        QCOMPARE(child<QLabel>(S("mdict-import-status"))->text(), S("Copying 42%"));
        // Rows can't be used while an import is running, so a dictionary can't be selected or
        // deleted under it.
        QVERIFY(!child<MdictSourceTile>(S("mdict-") + mdict().bundles.value().first().id)->isEnabled());
        save(S("section-importing-") + tag);
        mdict().importing.set(false);
        (void)showPaneDialog(m_page, [](OverlayRoute &route) -> QWidget * {
            return new MdictUrlDialog(route, QUrl(S("https://example.org/big.zip")));
        });
        // Time for the dialog to finish opening before the picture is taken. It is never answered;
        // cleanup() removes it with the window.
        QTest::qWait(400);
        save(S("url-dialog-") + tag);
        applyTheme(false);
    }
};

QTEST_MAIN(TstMdictSection)
#include "tst_mdict_section.moc"
