/*
 * Holds the helpers the route handlers share: they read a request with body(), segment() and
 * text(), pick the user's store with userKey(), and answer through ok() or fail(), which wrap
 * everything in one envelope of code, message and data. Code 0 means success.
 */
#include "standin_routes.h"

#include <QDateTime>
#include <QUrl>

namespace standin {

MiniResponse ok(const Json &data)
{
    const Json b{{"code", 0}, {"message", "ok"}, {"data", data}};
    return MiniResponse::json(200, QByteArray::fromStdString(b.dump()));
}

// Splices in data that is already serialised, sparing a parse and a second dump. The bytes must be
// valid JSON, as nothing checks them.
MiniResponse okSerialised(const QByteArray &dataJson)
{
    static const QByteArray head = R"({"code":0,"message":"ok","data":)";
    QByteArray b;
    b.reserve(head.size() + dataJson.size() + 1);
    b += head;
    b += dataJson;
    b += '}';
    return MiniResponse::json(200, b);
}

MiniResponse fail(int status, int code, const QString &message)
{
    const Json b{{"code", code}, {"message", message.toStdString()}, {"data", nullptr}};
    return MiniResponse::json(status, QByteArray::fromStdString(b.dump()));
}

// Does not throw on malformed input but returns a discarded value, for which is_object() is false.
Json body(const MiniRequest &request)
{
    return Json::parse(request.body.constBegin(), request.body.constEnd(), nullptr, false);
}

QString segment(const QRegularExpressionMatch &match, int index)
{
    return QUrl::fromPercentEncoding(match.captured(index).toUtf8());
}

std::string toStd(const QString &text)
{
    return text.toStdString();
}

// A missing key or a non-object gives an empty string. Other types give their JSON text, so 7
// becomes "7" and null becomes "null".
QString text(const Json &object, const char *key)
{
    if (!object.is_object() || !object.contains(key))
        return {};
    const Json &v = object[key];
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump());
}

QString userKey(const MiniRequest &request)
{
    return request.userId.isEmpty() ? QStringLiteral("guest") : request.userId;
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace standin

void registerAccountAndLearningRoutes(StandinServer &server)
{
    registerCorrectionRoutes(server);
    registerModerationRoutes(server);
    registerQueueRoutes(server);
    registerDictRoutes(server);
    registerVocabRoutes(server);
    registerNoteRoutes(server);
    registerExplainRoutes(server);
    registerUserRoutes(server);
    registerDiscoverRoutes(server);
    registerFeedRoutes(server);
    registerAuthRoutes(server);
    registerCaptchaRoutes(server);
    registerFeedbackRoutes(server);
    registerAvatarRoutes(server);
}
