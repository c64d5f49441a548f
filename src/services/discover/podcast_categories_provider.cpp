/*
 * Chooses the discover categories: the list in the runtime configuration's extras when it parses,
 * and a fixed list built into the program when there is no configuration service or no usable
 * list.
 */
#include "services/discover/podcast_categories_provider.h"

#include "platform/registry.h"
#include "services/runtime_config/app_runtime_config_service.h"

PodcastCategoriesProvider *PodcastCategoriesProvider::to()
{
    // May return null: tryFind does not insist that a provider is registered.
    return qk::Registry::instance().tryFind<PodcastCategoriesProvider>();
}

const QList<PodcastCategory> &PodcastCategoriesProvider::builtIn()
{
    auto category = [](const char *id, const QString &zh, const QString &en, const QString &ja) {
        return PodcastCategory{
            QString::fromLatin1(id),
            {{QStringLiteral("zh-Hans"), zh}, {QStringLiteral("en"), en}, {QStringLiteral("ja"), ja}}};
    };
    // Built on the first call and shared by reference from then on. It opens with 2001, the id
    // kFixedGenreId holds.
    static const QList<PodcastCategory> list = {
        category("2001", QStringLiteral("语言"), QStringLiteral("Language"), QStringLiteral("語学")),
        category("2002", QStringLiteral("科技商业"), QStringLiteral("Tech & Business"),
                 QStringLiteral("テック＆ビジネス")),
        category("2003", QStringLiteral("时事"), QStringLiteral("World"), QStringLiteral("ワールド")),
        category("2006", QStringLiteral("文化"), QStringLiteral("Culture"), QStringLiteral("カルチャー")),
        category("2008", QStringLiteral("娱乐"), QStringLiteral("Entertainment"), QStringLiteral("エンタメ")),
    };
    return list;
}

QList<PodcastCategory> PodcastCategoriesProvider::fromExtras(const nlohmann::json &extras)
{
    const auto remote = PodcastCategory::parseRemote(extras);
    if (!remote)
        return builtIn();
    QList<PodcastCategory> result;
    for (const PodcastCategory &c : *remote) {
        // Merges repeats by genreId in one pass: ids 2003, 2006, 2003 give 2003, 2006, with the
        // third entry's names on the first place. The result therefore holds no id twice.
        auto same = std::find_if(result.begin(), result.end(),
                                 [&c](const PodcastCategory &r) { return r.genreId == c.genreId; });
        if (same == result.end())
            result.append(c);
        else
            same->names = c.names;
    }
    return result;
}

QList<PodcastCategory> PodcastCategoriesProvider::categories() const
{
    auto *config = qk::Registry::instance().tryFind<AppRuntimeConfigService>();
    if (!config)
        return builtIn();
    return fromExtras(nlohmann::json(config->config().extras));
}
