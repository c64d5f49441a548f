// The engine's version and the hidden check page, the table the layers below the pages reach
// through webEngineBasics().
#include "platform/web_engine/web_engine_basics.h"

#include "platform/clock.h"
#include "services/logger/app_logger.h"
#include "web_module/web_module_parts.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QtWebEngineCore/qtwebenginecoreglobal.h>

#include <nlohmann/json.hpp>

namespace {

QString helperProcessPath()
{
    const QString fromEnv = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess");
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == u"https" ? 443 : 80) == b.port(b.scheme() == u"https" ? 443 : 80);
}

// Only the page's own origin and the script's origin are reached; everything else is blocked.
class TurnstileInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    TurnstileInterceptor(QUrl base, QUrl script, QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent)
        , m_base(std::move(base))
        , m_script(std::move(script))
    {}
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QUrl url = info.requestUrl();
        if (url.scheme() == u"data" || url.scheme() == u"about")
            return;
        if (!sameOrigin(url, m_base) && !sameOrigin(url, m_script))
            info.block(true);
    }

private:
    QUrl m_base, m_script;
};

qk::Future<std::optional<QString>> turnstileToken(const QUrl &baseUrl, const QUrl &scriptUrl, int timeoutMs,
                                                  const QString &html)
{
    using Token = std::optional<QString>;
    qk::Promise<Token> out;
    // A private, off-the-record profile per check: nothing of it outlives the call.
    auto *profile = new QWebEngineProfile();
    auto *page = new QWebEnginePage(profile);
    profile->setUrlRequestInterceptor(new TurnstileInterceptor(baseUrl, scriptUrl, profile));
    auto finished = std::make_shared<bool>(false);
    auto finish = [profile, page, out, finished](Token token, const QString &log) {
        if (*finished)
            return;
        *finished = true;
        if (!log.isEmpty())
            AppLogger::instance().e(log);
        // Disposal completes before the answer is handed back.
        page->deleteLater();
        QObject::connect(page, &QObject::destroyed, profile, [profile, out, token] {
            profile->deleteLater();
            out.setValue(token);
        });
    };
    QPointer<QWebEnginePage> guarded(page);
    auto pollPtr = std::make_shared<std::function<void()>>();
    // The poll reaches itself weakly: the page's load handler owns it, so it goes with the page.
    const std::weak_ptr<std::function<void()>> poll = pollPtr;
    *pollPtr = [guarded, finish, poll, finished] {
        if (!guarded || *finished)
            return;
        guarded->runJavaScript(
            QStringLiteral("window.__qkResult"), [guarded, finish, poll](const QVariant &v) {
                const QString text = v.toString();
                if (text.isEmpty()) {
                    qk::Clock::instance().singleShot(100, guarded, [poll] {
                        if (const auto again = poll.lock())
                            (*again)();
                    });
                    return;
                }
                const auto parsed = nlohmann::json::parse(text.toStdString(), nullptr, false);
                if (parsed.is_object() && parsed.contains("token") && parsed["token"].is_string()) {
                    const QString token = QString::fromStdString(parsed["token"].get<std::string>());
                    if (token.isEmpty())
                        finish(std::nullopt, QStringLiteral("getCaptchaToken error: empty turnstile token"));
                    else
                        finish(token, QString());
                } else {
                    finish(std::nullopt, QStringLiteral("getCaptchaToken turnstile error"));
                }
            });
    };
    QObject::connect(page, &QWebEnginePage::loadFinished, page, [pollPtr, finish](bool ok) {
        if (!ok)
            finish(std::nullopt, QStringLiteral("getCaptchaToken error"));
        else
            (*pollPtr)();
    });
    qk::Clock::instance().singleShot(timeoutMs, page, [finish] {
        finish(std::nullopt, QStringLiteral("getCaptchaToken turnstile timeout after 10s"));
    });
    page->setHtml(html, baseUrl);
    return out.future();
}

} // namespace

QString engineVersion()
{
    if (!QFileInfo(helperProcessPath()).isExecutable())
        return QString();
    return QString::fromLatin1(qWebEngineVersion());
}

extern "C" Q_DECL_EXPORT const WebEngineBasics *quokkaWebEngineBasics()
{
    static const WebEngineBasics basics{&engineVersion, &turnstileToken};
    return &basics;
}
