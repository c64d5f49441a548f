/*
 * Turns the form's inputs into text counts, a submit decision and the multipart request that
 * carries them. Apart from submit, the functions take plain values and change nothing, so the page
 * can run them on each keystroke. Lengths are counted in grapheme clusters by one function, which
 * the submit test relies on. On sending, the description goes through descriptionToSend first,
 * then multipartBody joins it with the contact and images under one boundary, and submit posts the
 * body and reduces the JSON answer to an Outcome.
 */
#include "features/feedback/feedback_form.h"

#include "app/localization/translator.h"
#include "services/api/http_client.h"
#include "services/api/http_types.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <QTextBoundaryFinder>

#include <nlohmann/json.hpp>

bool FeedbackArguments::hasContext() const
{
    return (showTitle && !showTitle->isEmpty()) || (episodeTitle && !episodeTitle->isEmpty());
}

QString FeedbackArguments::contextLabel() const
{
    QStringList parts;
    // A title that is unset or empty drops out together with its separator, so an episode alone
    // gives "《episode》" with no leading dot.
    for (const auto &title : {showTitle, episodeTitle})
        if (title && !title->isEmpty())
            parts << QString::fromUtf8("《") + *title + QString::fromUtf8("》");
    return parts.join(QStringLiteral(" · "));
}

QString FeedbackArguments::contextReport() const
{
    QStringList parts;
    if (!showId.isEmpty())
        parts << QStringLiteral("show_id=") + showId;
    if (episodeGuid && !episodeGuid->isEmpty())
        parts << QStringLiteral("episode_guid=") + *episodeGuid;
    // Without a known id the parentheses are left out altogether instead of standing empty.
    if (parts.isEmpty())
        return contextLabel();
    return contextLabel() + QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

namespace FeedbackForm {

int characterCount(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    int count = 0;
    // The finder starts at position 0 and returns -1 once past the end. For "ab" it gives 1, 2,
    // -1, so the count is 2.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Counts the raw text, not the trimmed one, so outer spaces use up the limit too. What it keeps
// can therefore never exceed max in characterCount.
QString limitCharacters(const QString &text, int max)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype at = 0;
    while (count < max) {
        const qsizetype next = finder.toNextBoundary();
        // The text ran out before max clusters, so it is returned unchanged. The caller compares
        // the result with its input to see whether anything was cut.
        if (next < 0)
            return text;
        at = next;
        ++count;
    }
    return text.left(at);
}

bool canSubmit(const QString &description, const QString &contact, bool submitting)
{
    const int d = characterCount(description);
    const int c = characterCount(contact);
    return !submitting && d >= kDescriptionMin && d <= kDescriptionMax && c >= kContactMin &&
           c <= kContactMax;
}

QString filenameFor(const QString &pickedName, const QString &extension)
{
    QString name = QFileInfo(pickedName).fileName();
    if (name.isEmpty())
        name = QStringLiteral("feedback.jpg");
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension goes: "a.b.heic" with "jpg" becomes "a.b.jpg". A dot in first place
    // is kept, as cutting there would leave no name.
    if (dot > 0)
        name = name.left(dot);
    return name + QLatin1Char('.') + extension;
}

QString mediaTypeFor(const QString &filename)
{
    const qsizetype dot = filename.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot >= 0 ? filename.mid(dot + 1) : QString();
    return ext.compare(QLatin1String("png"), Qt::CaseInsensitive) == 0 ? QStringLiteral("image/png")
                                                                       : QStringLiteral("image/jpeg");
}

// The prefix is added after the length checks, so the sent text may be longer than
// kDescriptionMax.
QString descriptionToSend(const QString &description, const std::optional<FeedbackArguments> &arguments)
{
    const QString text = description.trimmed();
    if (!arguments || !arguments->hasContext())
        return text;
    return trParams(QStringLiteral("feedback.contextPrefix"),
                    {{QStringLiteral("context"), arguments->contextReport()}}) +
           QStringLiteral("\n\n") + text;
}

QByteArray multipartBody(const QString &description, const QString &contact,
                         const QList<FeedbackImage> &images, const QByteArray &boundary)
{
    QByteArray body;
    // Each part opens with two dashes and the boundary, and a blank line parts its headers from
    // the value.
    auto field = [&](const char *name, const QString &value) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                value.toUtf8() + "\r\n";
    };
    field("description", description);
    field("contact", contact);
    for (const FeedbackImage &image : images)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"images\"; filename=\"" +
                quotedHeaderParameter(image.filename) +
                "\"\r\nContent-Type: " + mediaTypeFor(image.filename).toUtf8() + "\r\n\r\n" + image.bytes +
                "\r\n";
    // The two dashes after the boundary mark the end of the body; without them a parser would wait
    // for another part.
    body += "--" + boundary + "--\r\n";
    return body;
}

qk::Future<Outcome> submit(std::shared_ptr<HttpClient> http, const QString &description,
                           const QString &contact, const QList<FeedbackImage> &images)
{
    // 128 random bits in hex make it practically impossible for the boundary to turn up inside the
    // image bytes. The header below must name the same value as the body.
    const QByteArray boundary = "quokka-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16) +
                                QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    HttpRequest r;
    r.method = "POST";
    r.path = QStringLiteral("/api/v1/feedback");
    r.body = multipartBody(description, contact, images, boundary);
    r.setHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
    r.transferTimeoutMs = kTimeoutMs;
    // The lambda captures nothing and takes its data as parameters: they are copied into the
    // coroutine frame, while captures would die with the temporary lambda at the first suspension.
    return qk::toFuture([](std::shared_ptr<HttpClient> http, HttpRequest r) -> QCoro::Task<Outcome> {
        const qk::Future<HttpResponse> sent = http->send(std::move(r));
        const HttpResponse response = co_await sent;
        Outcome outcome;
        if (!response.isJsonObject())
            co_return outcome;
        const nlohmann::json &o = *response.json;
        const auto code = o.find("code");
        // Success needs an integer code of exactly 0; a missing code, "0" as a string or 0.0
        // counts as failure.
        outcome.ok = code != o.end() && code->is_number_integer() && code->get<qint64>() == 0;
        const auto message = o.find("message");
        if (!outcome.ok && message != o.end() && message->is_string())
            outcome.message = QString::fromStdString(message->get<std::string>());
        co_return outcome;
    }(std::move(http), std::move(r)));
}

} // namespace FeedbackForm
