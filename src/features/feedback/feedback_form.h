// The feedback form's rules apart from its view: what the feedback is about, the lengths the form
// counts (user-perceived characters of the trimmed text), the attachment names, and the request.
#pragma once

#include "platform/future.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>

class HttpClient;

struct FeedbackArguments
{
    std::optional<QString> showTitle;
    std::optional<QString> episodeTitle;
    QString showId;
    std::optional<QString> episodeGuid;

    // A show id alone is no context.
    bool hasContext() const;
    // "《show》 · 《episode》"
    QString contextLabel() const;
    // The label, then "(show_id=…, episode_guid=…)" when either is known.
    QString contextReport() const;
};
Q_DECLARE_METATYPE(FeedbackArguments)

struct FeedbackImage
{
    QByteArray bytes;
    QString filename;
};

namespace FeedbackForm {
constexpr int kDescriptionMin = 10;
constexpr int kDescriptionMax = 500;
constexpr int kContactMin = 6;
constexpr int kContactMax = 50;
constexpr int kMaxImages = 3;
constexpr int kTimeoutMs = 30'000;

// Grapheme clusters of the trimmed text: an emoji of several code points is one.
int characterCount(const QString &text);
// The text cut after max grapheme clusters (what the field's limiter keeps).
QString limitCharacters(const QString &text, int max);
bool canSubmit(const QString &description, const QString &contact, bool submitting);
// The picked file's name without its extension ("feedback" for none), then the sanitiser's.
QString filenameFor(const QString &pickedName, const QString &extension);
// "image/png" for a ".png" name in any case, else "image/jpeg".
QString mediaTypeFor(const QString &filename);
// The description as sent: the translated context prefix and a blank line before the user's text.
QString descriptionToSend(const QString &description, const std::optional<FeedbackArguments> &arguments);
QByteArray multipartBody(const QString &description, const QString &contact,
                         const QList<FeedbackImage> &images, const QByteArray &boundary);

struct Outcome
{
    bool ok = false;
    // The server's own message of an error envelope.
    std::optional<QString> message;
};
// POST "/api/v1/feedback" with 30 s time-outs; a failed request raises.
qk::Future<Outcome> submit(std::shared_ptr<HttpClient> http, const QString &description,
                           const QString &contact, const QList<FeedbackImage> &images);
} // namespace FeedbackForm
