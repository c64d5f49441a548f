// Server environments, the built-in configuration of the selected one, and its validation.
#pragma once

#include "platform/future.h"

#include <QString>

#include <array>
#include <optional>

namespace qk {
class KeyValueStore;
}

class AppEnv
{
public:
    enum Member
    {
        prod,
        test1,
        test2
    };
    static constexpr const char *kStoreKey = "app_env.selected.v1";

    constexpr AppEnv(Member m = prod)
        : m_member(m)
    {}
    constexpr Member member() const { return m_member; }
    constexpr bool operator==(const AppEnv &) const = default;

    // All members in declaration order.
    static std::array<AppEnv, 3> values() { return {AppEnv(prod), AppEnv(test1), AppEnv(test2)}; }

    QString name() const;     // "prod", "test1", "test2"
    QString toString() const; // "AppEnv.prod"
    QString apiBaseUrl() const;
    QString authBaseUrl() const;
    QString cdnBaseUrl() const;
    QString catalogBaseUrl() const;
    QString track() const; // "prod" or "test"

    // The stored selection; prod when missing, unmatched (case matters) or unreadable.
    static AppEnv readStored(const qk::KeyValueStore *store = nullptr);
    // Writes the selection and waits until the store has written it to disk.
    static qk::Future<void> save(AppEnv env, qk::KeyValueStore *store = nullptr);
    // The environment of this process: read once on first use, then fixed.
    static AppEnv selected();
    // Forgets the process's selection so the next selected() reads the store again (tests only).
    static void resetSelectedForTests();

private:
    Member m_member;
};

struct AppConfig
{
    QString apiBaseUrl;
    QString authBaseUrl;    // empty: authentication is disabled
    QString cdnBaseUrl;     // the content delivery network: offline dictionary and Word Meadow media
    QString catalogBaseUrl; // the public podcast catalogue's search
    QString authAnonKey;
    QString privacyPolicyUrl;

    // The configuration of AppEnv::selected(), built anew on each call.
    static AppConfig resolved();
    static AppConfig forEnv(AppEnv env);
    static QString appTrack();

    // The first problem that makes this configuration unusable, as text for the start-up error
    // screen; none when it is sound. Plain http is allowed only for loopback addresses.
    std::optional<QString> validate() const;
    // The same check over every environment's built-in addresses.
    static std::optional<QString> validateAllEnvironments();
};

// Whether url is a well-formed http(s) address and its scheme is https, or http to a loopback host.
bool isAllowedServerUrl(const QString &url, QString *reason = nullptr);

// The loopback test environment's ports can be moved for one run, so that tests start their own
// stand-in on free ports beside a trial that holds the built-in ones. Only the port moves and only
// for the built-in loopback addresses: no variable sends the program to another host.
enum class TestEnvPort
{
    api, // QUOKKA_TEST1_API_PORT: the API, the content network, the catalogue, the Turnstile page
    auth // QUOKKA_TEST1_AUTH_PORT: the authentication service and the sign-in providers' pages
};
inline constexpr const char *kTestEnvApiPortVariable = "QUOKKA_TEST1_API_PORT";
inline constexpr const char *kTestEnvAuthPortVariable = "QUOKKA_TEST1_AUTH_PORT";
// builtIn with the run's port for which when builtIn is a loopback http address and the variable
// holds a port (1-65535); builtIn unchanged otherwise. Used for the test environment only.
QString testEnvAddress(const QString &builtIn, TestEnvPort which);
