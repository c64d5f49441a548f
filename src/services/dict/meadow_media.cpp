/*
 * Builds media addresses from a word's id and a bit mask of the media it has, and maps the two
 * accents to names, language tags and an order of preference. The address functions check their
 * input first and then share address(), so absent media gives no address instead of a broken one.
 * No request is made here.
 */
#include "services/dict/meadow_media.h"

#include "app/config/app_config.h"
#include "platform/registry.h"

#include <QUrl>

namespace {
// While set, it wins over the configuration; setting nullopt brings the normal base back. It is
// read on each call, so a change shows in the next address.
std::optional<QString> g_testBase;
}

QString Accent::name(PronunciationAccent accent)
{
    return accent == PronunciationAccent::british ? QStringLiteral("british") : QStringLiteral("american");
}

QString Accent::localeTag(PronunciationAccent accent)
{
    return accent == PronunciationAccent::british ? QStringLiteral("en-GB") : QStringLiteral("en-US");
}

PronunciationAccent Accent::fromStorage(const std::optional<QString> &value)
{
    return value && *value == u"british" ? PronunciationAccent::british : PronunciationAccent::american;
}

QStringList Accent::languages(PronunciationAccent accent)
{
    return accent == PronunciationAccent::british
               ? QStringList{QStringLiteral("en-GB"), QStringLiteral("en-US")}
               : QStringList{QStringLiteral("en-US"), QStringLiteral("en-GB")};
}

QString MeadowMedia::cdnBase()
{
    if (g_testBase)
        return *g_testBase;
    if (const auto *config = qk::Registry::instance().tryFind<AppConfig>())
        return config->cdnBaseUrl;
    return AppEnv::selected().cdnBaseUrl();
}

void MeadowMedia::setCdnBaseForTests(const std::optional<QString> &base)
{
    g_testBase = base;
}

// Example: media 5 is 1 + 4, an image and an American recording but no British one. An empty id
// has no media, whatever the bits say.
bool MeadowMedia::hasBit(const std::optional<QString> &id, qint64 media, qint64 bit)
{
    return id && !id->isEmpty() && (media & bit) != 0;
}

QString MeadowMedia::address(const QString &kind, const QString &id, const QString &extension)
{
    QString base = cdnBase();
    // kMediaBase begins with a slash, so trailing ones, however many, would be doubled.
    while (base.endsWith(u'/'))
        base.chop(1);
    // Encoding keeps the id a single path segment: "a/b" becomes "a%2Fb".
    return base + QLatin1String(kMediaBase) + u'/' + kind + u'/' +
           QString::fromLatin1(QUrl::toPercentEncoding(id)) + u'.' + extension;
}

std::optional<QString> MeadowMedia::thumbUrl(const std::optional<QString> &id, qint64 media)
{
    if (!hasBit(id, media, kImageBit))
        return std::nullopt;
    return address(QStringLiteral("thumb"), *id, QStringLiteral("webp"));
}

std::optional<QString> MeadowMedia::imageUrl(const std::optional<QString> &id, qint64 media)
{
    if (!hasBit(id, media, kImageBit))
        return std::nullopt;
    return address(QStringLiteral("img"), *id, QStringLiteral("webp"));
}

QStringList MeadowMedia::wordAudioUrls(const std::optional<QString> &id, qint64 media,
                                       PronunciationAccent accent, bool bothAccents)
{
    struct Slot
    {
        qint64 bit;
        const char *name;
    };
    const Slot uk{kUkAudioBit, "uk"}, us{kUsAudioBit, "us"};
    QList<Slot> order = accent == PronunciationAccent::british ? QList<Slot>{uk, us} : QList<Slot>{us, uk};
    // Only the preferred accent is left, with no fallback: british with media 4 gives an empty
    // list, while bothAccents gives the American address.
    if (!bothAccents)
        order.resize(1);
    QStringList urls;
    for (const Slot &s : order)
        if (hasBit(id, media, s.bit))
            urls << address(QStringLiteral("audio/") + QLatin1String(s.name), *id, QStringLiteral("mp3"));
    return urls;
}

std::optional<QString> MeadowMedia::exampleAudioUrl(const std::optional<QString> &id,
                                                    const std::optional<QString> &slot)
{
    // No mask is consulted here. The slot becomes part of the path, so only the two known names
    // pass.
    if (!id || id->isEmpty() || !slot || (*slot != u"ex" && *slot != u"ex2"))
        return std::nullopt;
    return address(QStringLiteral("audio/") + *slot, *id, QStringLiteral("mp3"));
}
