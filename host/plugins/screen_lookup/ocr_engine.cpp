/*
 * Loads the OCR module on demand and runs one engine from it through three C-style functions
 * looked up by name. The language is chosen from the data files in the folder, and ensureReady
 * creates the engine with it. recognise then needs that engine and returns nothing without it. The
 * engine is an opaque pointer owned by this object and given back to the module in the destructor.
 */
#include "host/plugins/screen_lookup/ocr_engine.h"

#include "platform/module_loader.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QtDebug>

namespace {

const QString kModule = QStringLiteral("quokka_ocr");

using CreateFn = void *(*)(const QString &, const QString &);
using RecogniseFn = bool (*)(void *, const QImage &, int, QList<OcrLine> *);
using DestroyFn = void (*)(void *);

// Looks up the symbol on each call, and returns null with a warning when it is not found, so
// callers must test the result. Nothing checks that Fn matches the real signature: the aliases
// above must agree with the module's exports.
template<typename Fn>
Fn moduleFunction(const char *symbol)
{
    QString error;
    auto *address = qk::resolveModuleSymbol(kModule, symbol, &error);
    if (!address)
        qWarning().noquote() << "[screen lookup]" << error;
    return reinterpret_cast<Fn>(address);
}

// Tesseract's names for the languages a user's interface may be in.
QString tesseractLanguage(const QString &uiLanguage)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("ar"), QStringLiteral("ara")}, {QStringLiteral("cs"), QStringLiteral("ces")},
        {QStringLiteral("da"), QStringLiteral("dan")}, {QStringLiteral("de"), QStringLiteral("deu")},
        {QStringLiteral("el"), QStringLiteral("ell")}, {QStringLiteral("en"), QStringLiteral("eng")},
        {QStringLiteral("es"), QStringLiteral("spa")}, {QStringLiteral("fi"), QStringLiteral("fin")},
        {QStringLiteral("fr"), QStringLiteral("fra")}, {QStringLiteral("he"), QStringLiteral("heb")},
        {QStringLiteral("hi"), QStringLiteral("hin")}, {QStringLiteral("hu"), QStringLiteral("hun")},
        {QStringLiteral("id"), QStringLiteral("ind")}, {QStringLiteral("it"), QStringLiteral("ita")},
        {QStringLiteral("ja"), QStringLiteral("jpn")}, {QStringLiteral("ko"), QStringLiteral("kor")},
        {QStringLiteral("nl"), QStringLiteral("nld")}, {QStringLiteral("nb"), QStringLiteral("nor")},
        {QStringLiteral("pl"), QStringLiteral("pol")}, {QStringLiteral("pt"), QStringLiteral("por")},
        {QStringLiteral("ro"), QStringLiteral("ron")}, {QStringLiteral("ru"), QStringLiteral("rus")},
        {QStringLiteral("sv"), QStringLiteral("swe")}, {QStringLiteral("th"), QStringLiteral("tha")},
        {QStringLiteral("tr"), QStringLiteral("tur")}, {QStringLiteral("uk"), QStringLiteral("ukr")},
        {QStringLiteral("vi"), QStringLiteral("vie")},
    };
    // Both separators are accepted: "pt_BR" becomes "pt-br", its primary part "pt", and the result
    // "por".
    const QString lower = uiLanguage.toLower().replace(u'_', u'-');
    const QString primary = lower.section(u'-', 0, 0);
    if (primary == u"zh") {
        // Chinese is split by script, named directly or implied by region: "zh-Hant" and "zh_TW"
        // give chi_tra, "zh-CN" gives chi_sim.
        const bool traditional = lower.contains(u"hant") || lower.endsWith(u"-tw") ||
                                 lower.endsWith(u"-hk") || lower.endsWith(u"-mo");
        return traditional ? QStringLiteral("chi_tra") : QStringLiteral("chi_sim");
    }
    // An unlisted language gives an empty string, which languageFor skips.
    return names.value(primary);
}

} // namespace

OcrEngine::~OcrEngine()
{
    // The engine was made by the module, so the module must also destroy it.
    if (m_engine) {
        if (const auto destroy = moduleFunction<DestroyFn>("quokkaOcrDestroy"))
            destroy(m_engine);
    }
}

QString OcrEngine::dataFolder()
{
    const QString prefix = qEnvironmentVariable("TESSDATA_PREFIX");
    return prefix.isEmpty() ? QStringLiteral("/usr/share/tesseract-ocr/5/tessdata") : prefix;
}

QString OcrEngine::languageFor(const QString &dataFolder, const QStringList &uiLanguages)
{
    const QDir dir(dataFolder);
    const auto present = [&](const QString &language) {
        return !language.isEmpty() &&
               QFileInfo(dir.filePath(language + QStringLiteral(".traineddata"))).isFile();
    };
    if (present(QStringLiteral("eng")))
        return QStringLiteral("eng");
    // The list's order is the user's preference, so the first language with data wins.
    for (const QString &uiLanguage : uiLanguages) {
        const QString language = tesseractLanguage(uiLanguage);
        if (present(language))
            return language;
    }
    return {};
}

bool OcrEngine::available()
{
    // Looks at the data files only, so ensureReady can still fail when the module is absent or the
    // engine does not start.
    return !languageFor(dataFolder(), QLocale::system().uiLanguages()).isEmpty();
}

bool OcrEngine::ensureReady()
{
    if (m_engine)
        return true;
    // A failure is remembered for the object's life: later calls return at once, without searching
    // the disk or repeating the warning.
    if (m_failed)
        return false;
    const QString folder = dataFolder();
    const QString language = languageFor(folder, QLocale::system().uiLanguages());
    const auto create = moduleFunction<CreateFn>("quokkaOcrCreate");
    if (language.isEmpty() || !create) {
        m_failed = true;
        return false;
    }
    m_engine = create(folder, language);
    if (!m_engine) {
        qWarning().noquote() << "[screen lookup] The OCR engine cannot start with" << language << "from"
                             << folder;
        m_failed = true;
        return false;
    }
    // Set only once the engine exists, so a failed start leaves the language empty.
    m_language = language;
    return true;
}

std::optional<QList<OcrLine>> OcrEngine::recognise(const QImage &image, int deadlineMs)
{
    const auto run = moduleFunction<RecogniseFn>("quokkaOcrRecognise");
    QList<OcrLine> lines;
    // On failure, lines already collected are dropped. An empty list therefore means that
    // recognition succeeded and found no text.
    if (!m_engine || !run || !run(m_engine, image, deadlineMs, &lines))
        return std::nullopt;
    return lines;
}
