// Whether the server accepts transcription requests for a show, learnt once per show and kept for
// the whole process. A show nothing is known about counts as transcribable.
#pragma once

#include "models/podcast_records.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QHash>
#include <QObject>
#include <QSet>

#include <functional>

class ShowTranscribableStore : public QObject
{
    Q_OBJECT
public:
    using FetchShow = std::function<qk::Future<Show>(const QString &showId)>;

    explicit ShowTranscribableStore(FetchShow fetch, QObject *parent = nullptr);

    // The registered instance, or null.
    static ShowTranscribableStore *maybe();

    bool transcribableFor(const QString &showId) const;
    bool contains(const QString &showId) const;
    // Learns the flag once (one request at a time per show); returns at once.
    void ensure(const QString &showId);
    void put(const QString &showId, bool flag);

    qk::Rx<QHash<QString, bool>> flags;

private:
    FetchShow m_fetch;
    QSet<QString> m_inFlight;
};
