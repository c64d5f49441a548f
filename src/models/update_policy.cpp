/*
 * Reads the app's version policy, decides from it whether a build should or must be updated, and
 * unpacks the bootstrap answer that carries it. AppBootstrapPayload::fromJson passes each section
 * to its own reader. Numbers go through lenientInt, where 0 stands for missing or unreadable, and
 * the build checks treat a limit of 0 as not set.
 */
#include "models/update_policy.h"

#include "models/json_read.h"

#include <cmath>

using wire::Json;

namespace {
qint64 lenientInt(const Json &object, const char *key)
{
    const Json *v = wire::member(object, key);
    if (!v)
        return 0;
    // Cut toward zero, so 12.9 gives 12. Values that would not fit a qint64 give 0 instead of an
    // undefined cast.
    if (v->is_number_float()) {
        const double d = v->get<double>();
        return std::isfinite(d) && std::fabs(d) < 9.2e18 ? qint64(std::trunc(d)) : 0;
    }
    if (v->is_number())
        return wire::asInt(*v).value_or(0);
    const auto text = wire::textForm(*v);
    return text ? wire::parseWholeNumber(*text).value_or(0) : 0;
}
} // namespace

// The order of the tests matters: a blocked or too old build needs an update even if it is at or
// past the latest. With a minimum of 100 and a latest of 120, build 110 gives true and 120 gives
// false, unless 120 is the blocked one. A build of 0 or less counts as outdated, and without a
// latest build the answer is true.
bool AppVersionPolicy::requiresUpdateForBuild(qint64 build) const
{
    if (!isForce() && !isOptional())
        return false;
    if (build <= 0)
        return true;
    if (blocked && build == buildNumber)
        return true;
    if (minSupportedBuild >= 1 && build < minSupportedBuild)
        return true;
    if (latestBuild > 0 && build >= latestBuild)
        return false;
    return true;
}

// Unlike requiresUpdateForBuild, this doesn't look at the status.
bool AppVersionPolicy::blocksBuild(qint64 build) const
{
    return (blocked && build == buildNumber) || (minSupportedBuild > 0 && build < minSupportedBuild);
}

nlohmann::ordered_json AppVersionPolicy::toJson() const
{
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["status"] = wire::toStd(status);
    o["build_number"] = buildNumber;
    o["latest_version"] = wire::toStd(latestVersion);
    o["latest_build"] = latestBuild;
    o["min_supported_build"] = minSupportedBuild;
    o["blocked"] = blocked;
    o["title"] = wire::toStd(title);
    o["message"] = wire::toStd(message);
    o["primary_url"] = wire::toStd(primaryUrl);
    // Created before the loop, so the key is written as an empty array when there are no
    // addresses.
    o["fallback_urls"] = nlohmann::ordered_json::array();
    for (const QString &u : fallbackUrls)
        o["fallback_urls"].push_back(wire::toStd(u));
    return o;
}

AppVersionPolicy AppVersionPolicy::fromJson(const Json &object)
{
    AppVersionPolicy p;
    // A missing status keeps the member's initial value; one without a text form becomes "none".
    if (const Json *s = wire::member(object, "status"))
        p.status = wire::textForm(*s).value_or(QStringLiteral("none"));
    p.buildNumber = lenientInt(object, "build_number");
    p.latestVersion = wire::textOf(object, "latest_version");
    p.latestBuild = lenientInt(object, "latest_build");
    p.minSupportedBuild = lenientInt(object, "min_supported_build");
    p.blocked = wire::exactlyTrue(object, "blocked");
    p.title = wire::textOf(object, "title");
    p.message = wire::textOf(object, "message");
    p.primaryUrl = wire::textOf(object, "primary_url");
    if (const Json *list = wire::member(object, "fallback_urls"); list && list->is_array()) {
        for (const Json &item : *list) {
            const QString text = wire::textForm(item).value_or(QString());
            if (!text.isEmpty())
                p.fallbackUrls.append(text);
        }
    }
    return p;
}

AppBootstrapPayload AppBootstrapPayload::fromJson(const nlohmann::ordered_json &data)
{
    AppBootstrapPayload payload;
    const auto policy = data.is_object() ? data.find("version_policy") : data.end();
    // The policy reader takes the unordered Json type, hence the dump and second parse. A section
    // that is missing or no object leaves its part of the payload as constructed.
    if (data.is_object() && policy != data.end() && policy->is_object())
        payload.versionPolicy = AppVersionPolicy::fromJson(Json::parse(policy->dump()));
    const auto config = data.is_object() ? data.find("runtime_config") : data.end();
    // Passed on as ordered JSON, so extras keep the order in which the server sent them.
    if (data.is_object() && config != data.end() && config->is_object())
        payload.runtimeConfig = AppRuntimeConfig::fromJson(*config);
    return payload;
}
