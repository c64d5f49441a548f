/*
 * Turns the server's runtime configuration from JSON into typed values and back. Reading starts in
 * AppRuntimeConfig::fromJson, which hands the contact section to AppRuntimeContactConfig and from
 * there to one AppRuntimeContactMethod per entry, each with its own default to fall back on. Input
 * that can't be used is replaced instead of failing the whole read, and remarks on it gather in
 * readNotes, which is passed down the calls. Members without a typed field go to extras and are
 * written out again by toJson, so the key names used in reading and writing have to agree.
 */
#include "models/runtime_config.h"

#include "models/json_read.h"

#include <cmath>

using OJson = nlohmann::ordered_json;

namespace {

// Settings of the build: the maker's own contact details.
const QString kDefaultWechat = QStringLiteral("QuokkaPodcast");
const QString kDefaultRednote = QStringLiteral("QuokkaPodcast");
const QString kDefaultEmail = QStringLiteral("support@quokka.app");

// Strings come back as they are. Other kinds are dumped and parsed again, because the shared
// wire::textForm is given a plain nlohmann::json, a different type from OJson.
std::optional<QString> textForm(const OJson &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return wire::textForm(nlohmann::json::parse(value.dump()));
}

// A member holding JSON null still gives a pointer, so callers that care test for null themselves.
// The pointer leads into object and must not outlive it.
const OJson *member(const OJson &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

QString textOf(const OJson &object, const char *key)
{
    const OJson *v = member(object, key);
    return v ? textForm(*v).value_or(QString()) : QString();
}

// The order of the candidates is their priority. The winner is returned trimmed; if all are blank
// the result is empty.
QString firstNonBlank(std::initializer_list<const QString *> candidates)
{
    for (const QString *c : candidates) {
        const QString t = c->trimmed();
        if (!t.isEmpty())
            return t;
    }
    return {};
}

// Applies no bounds; the caller clamps the result. A missing member gives the default silently,
// while one that can't be read gives the default and adds a note.
qint64 readTtl(const OJson *value, QStringList &notes)
{
    constexpr qint64 fallback = AppRuntimeConfig::kDefaultTtlSeconds;
    if (!value)
        return fallback;
    if (value->is_number_integer())
        return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        return v > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                               : qint64(v);
    }
    // Fractions are cut toward zero, so 7200.9 gives 7200. A double too large for qint64 would
    // make the cast undefined, so from 9.2e18 in size the result is the qint64 limit of the same
    // sign.
    if (value->is_number_float()) {
        const double v = value->get<double>();
        if (std::isfinite(v))
            return std::fabs(v) >= 9.2e18
                       ? (v < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max())
                       : qint64(std::trunc(v));
    }
    // A value without a text form is shown as the word null, so the note below has something to
    // print.
    const QString text = textForm(*value).value_or(QStringLiteral("null"));
    if (const auto parsed = wire::parseWholeNumber(text))
        return *parsed;
    notes << QStringLiteral("[RuntimeConfig] failed to parse \"ttl_seconds\" as int: value=%1 (%2); "
                            "keeping fallback %3")
                 .arg(text, QString::fromLatin1(value->type_name()))
                 .arg(fallback);
    return fallback;
}

} // namespace

std::optional<AppRuntimeContactType> AppRuntimeContactTypes::fromValue(const OJson *value)
{
    if (!value || value->is_null())
        return std::nullopt;
    const QString t = textForm(*value).value_or(QString()).trimmed().toLower();
    if (t == u"text")
        return AppRuntimeContactType::text;
    if (t == u"url")
        return AppRuntimeContactType::url;
    if (t == u"email")
        return AppRuntimeContactType::email;
    return std::nullopt;
}

QString AppRuntimeContactTypes::wireValue(AppRuntimeContactType type)
{
    switch (type) {
    case AppRuntimeContactType::text:
        return QStringLiteral("text");
    case AppRuntimeContactType::url:
        return QStringLiteral("url");
    case AppRuntimeContactType::email:
        return QStringLiteral("email");
    }
    return {};
}

QString AppRuntimeContactMethod::copyText() const
{
    return firstNonBlank({&text, &email, &url});
}

QString AppRuntimeContactMethod::urlTarget() const
{
    return firstNonBlank({&url, &text});
}

QString AppRuntimeContactMethod::emailTarget() const
{
    return firstNonBlank({&email, &text});
}

// Also decides in fromJson whether a received method is kept. The type picks the fields that
// count: an email method with only url filled in has no target, but one with its address in text
// has.
bool AppRuntimeContactMethod::hasActionTarget() const
{
    switch (type) {
    case AppRuntimeContactType::text:
        return !copyText().isEmpty();
    case AppRuntimeContactType::url:
        return !urlTarget().isEmpty();
    case AppRuntimeContactType::email:
        return !emailTarget().isEmpty();
    }
    return false;
}

OJson AppRuntimeContactMethod::toJson() const
{
    OJson o = OJson::object();
    o["type"] = wire::toStd(AppRuntimeContactTypes::wireValue(type));
    o["text"] = wire::toStd(text);
    o["url"] = wire::toStd(url);
    o["email"] = wire::toStd(email);
    return o;
}

// A method is taken whole or replaced whole; its fields are never mixed with those of the
// fallback.
AppRuntimeContactMethod AppRuntimeContactMethod::fromJson(const OJson &value,
                                                          const AppRuntimeContactMethod &fallback,
                                                          const QString &name, QStringList *notes)
{
    if (!value.is_object())
        return fallback;
    const OJson *typeValue = member(value, "type");
    const auto type = AppRuntimeContactTypes::fromValue(typeValue);
    // A missing or null type falls back silently; only one that is present but unknown leaves a
    // note.
    if (!type) {
        if (notes && typeValue && !typeValue->is_null())
            *notes << QStringLiteral("[RuntimeConfig] unknown \"%1.type\": %2; keeping fallback")
                          .arg(name, textForm(*typeValue).value_or(QString()));
        return fallback;
    }
    AppRuntimeContactMethod m{*type, textOf(value, "text"), textOf(value, "url"), textOf(value, "email")};
    return m.hasActionTarget() ? m : fallback;
}

AppRuntimeContactConfig AppRuntimeContactConfig::defaults()
{
    return {{AppRuntimeContactType::text, kDefaultWechat, {}, {}},
            {AppRuntimeContactType::text, kDefaultRednote, {}, {}},
            {AppRuntimeContactType::email, {}, {}, kDefaultEmail}};
}

OJson AppRuntimeContactConfig::toJson() const
{
    OJson o = OJson::object();
    o["wechat"] = wechat.toJson();
    o["rednote"] = rednote.toJson();
    o["email"] = email.toJson();
    return o;
}

AppRuntimeContactConfig AppRuntimeContactConfig::fromJson(const OJson &value, QStringList *notes)
{
    const AppRuntimeContactConfig d = defaults();
    if (!value.is_object())
        return d;
    // An absent entry is passed on as JSON null, which is no object and so yields the fallback.
    auto read = [&](const char *key, const AppRuntimeContactMethod &fallback) {
        const OJson *v = member(value, key);
        return AppRuntimeContactMethod::fromJson(v ? *v : OJson(), fallback,
                                                 QStringLiteral("contact.") + QLatin1String(key), notes);
    };
    // The order must match the members of the struct. Braces evaluate from left to right, so the
    // notes follow the same order.
    return {read("wechat", d.wechat), read("rednote", d.rednote), read("email", d.email)};
}

// The choice is not stored: captchaProvider keeps the text received, and toJson writes that back.
CaptchaProvider AppRuntimeConfig::effectiveCaptchaProvider() const
{
    return CaptchaProviders::fromConfigValue(captchaProvider.value_or(QStringLiteral("qk_slider_captcha")));
}

OJson AppRuntimeConfig::toJson() const
{
    OJson o = OJson::object();
    o["config_version"] = wire::toStd(configVersion);
    o["ttl_seconds"] = ttlSeconds;
    if (captchaProvider)
        o["captcha_provider"] = wire::toStd(*captchaProvider);
    o["contact"] = contact.toJson();
    // Written last, an extra would overwrite a typed member of the same name; fromJson keeps the
    // four known names out of extras.
    for (auto it = extras.begin(); it != extras.end(); ++it)
        o[it.key()] = it.value();
    return o;
}

AppRuntimeConfig AppRuntimeConfig::fromJson(const OJson &object)
{
    AppRuntimeConfig c;
    if (!object.is_object())
        return c;
    c.configVersion = textOf(object, "config_version");
    // Keeps the stored value between one hour and seven days: 60 becomes 3600 and 1000000 becomes
    // 604800.
    c.ttlSeconds =
        std::clamp(readTtl(member(object, "ttl_seconds"), c.readNotes), kMinTtlSeconds, kMaxTtlSeconds);
    if (const OJson *v = member(object, "captcha_provider"))
        c.captchaProvider = textForm(*v);
    const OJson *contact = member(object, "contact");
    c.contact = AppRuntimeContactConfig::fromJson(contact ? *contact : OJson(), &c.readNotes);
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string &key = it.key();
        // A member that gets its own field must be named here too, or it would also land in extras
        // and replace the typed value when written.
        if (key != "config_version" && key != "ttl_seconds" && key != "captcha_provider" && key != "contact")
            c.extras[key] = it.value();
    }
    return c;
}

// Leaves out readNotes, so equal values compare equal even if one side was read from faulty input.
// The order of extras counts, since ordered_json keeps its members as a sequence.
bool AppRuntimeConfig::operator==(const AppRuntimeConfig &other) const
{
    return configVersion == other.configVersion && ttlSeconds == other.ttlSeconds &&
           captchaProvider == other.captchaProvider && contact == other.contact && extras == other.extras;
}

// nlohmann::json sorts its keys, so extras read this way come in key order, not in the order sent.
AppRuntimeConfig AppRuntimeConfig::fromJson(const nlohmann::json &object)
{
    return fromJson(OJson::parse(object.dump()));
}
