#include "standin_routes.h"

#include <QDateTime>
#include <QUrl>

namespace standin {

MiniResponse ok(const Json &data)
{
    const Json b{{"code", 0}, {"message", "ok"}, {"data", data}};
    return MiniResponse::json(200, QByteArray::fromStdString(b.dump()));
}

MiniResponse fail(int status, int code, const QString &message)
{
    const Json b{{"code", code}, {"message", message.toStdString()}, {"data", nullptr}};
    return MiniResponse::json(status, QByteArray::fromStdString(b.dump()));
}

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
