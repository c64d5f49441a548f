// The discover tab's categories: the runtime configuration's list when it sends a valid one,
// otherwise the five built-in categories. Nothing is kept: every call reads the configuration in
// force, so a new configuration shows at the next read.
#pragma once

#include "models/podcast_records.h"

#include <QList>

class PodcastCategoriesProvider
{
public:
    // The genre that always stands first and can be neither moved nor hidden.
    static inline const QString kFixedGenreId = QStringLiteral("2001");

    static PodcastCategoriesProvider *to();

    QList<PodcastCategory> categories() const;
    static const QList<PodcastCategory> &builtIn();
    // The categories of runtime extras: the server's list when it is valid (a genre named twice
    // stands at its first place with its last names), else the built-in list.
    static QList<PodcastCategory> fromExtras(const nlohmann::json &extras);
};
