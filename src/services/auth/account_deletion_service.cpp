/*
 * Carries an account deletion through a stored receipt, so that a retry repeats the same request.
 * deleteAccount() starts send(), which takes the receipt from pending() or writes and flushes a
 * new one, then sends its token. A reply does not remove the receipt; acknowledgeDeletion() does,
 * and must be called once the caller's own steps are done. Reactivation asks the server first and
 * updates the gateway's mark afterwards. The watermark store compares the server's reactivation
 * time with the one saved for the user.
 */
#include "services/auth/account_deletion_service.h"

#include "platform/key_value_store.h"
#include "platform/registry.h"
#include "services/api/api_exception.h"
#include "services/api/http_types.h"
#include "services/api/user_api.h"
#include "services/auth/auth_gateway.h"
#include "services/logger/app_logger.h"

#include <QRandomGenerator>

#include <stdexcept>

namespace {
const char *flag(bool value)
{
    return value ? "true" : "false";
}
} // namespace

AccountDeletionService::AccountDeletionService(UserApi &api, AuthGateway &gateway,
                                               qk::KeyValueStore *preferences)
    : m_api(api)
    , m_gateway(gateway)
    , m_preferences(preferences)
{}

AccountDeletionService *AccountDeletionService::to()
{
    return qk::Registry::instance().tryFind<AccountDeletionService>();
}

qk::KeyValueStore &AccountDeletionService::store() const
{
    // The fallback is looked up on each call and not kept, so a store opened after construction
    // can still be found.
    qk::KeyValueStore *store = m_preferences ? m_preferences : qk::KeyValueStore::preferences();
    if (!store)
        throw std::logic_error("The preferences store is not open");
    return *store;
}

QString AccountDeletionService::storageKey() const
{
    return m_api.deletionStorageKey();
}

QString AccountDeletionService::newDeletionToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Rethrows the error to learn its type. An HttpFailure carries the reply, so its JSON body is
// searched here; an ApiException already holds the code. Any other exception, or a 403 with a
// different code, gives false.
bool AccountDeletionService::isServerRefusal(const std::exception_ptr &error, int code)
{
    const auto hasCode = [code](const nlohmann::json *body) {
        if (!body || !body->is_object())
            return false;
        const auto it = body->find("code");
        // Compared as a number: 1001 and 1001.0 both match 1001, the string "1001" does not.
        return it != body->end() && it->is_number() && it->get<double>() == code;
    };
    try {
        std::rethrow_exception(error);
    } catch (const HttpFailure &failure) {
        const auto &reply = failure.response();
        return reply && reply->statusCode == 403 && hasCode(reply->json.get());
    } catch (const ApiException &e) {
        return e.statusCode == 403 && e.code == code;
    } catch (...) {
        return false;
    }
}

std::optional<nlohmann::json> AccountDeletionService::pending() const
{
    const auto text = store().getString(storageKey());
    if (!text)
        return std::nullopt;
    // With exceptions off, malformed text parses to a discarded value, which is not an object
    // either, so broken text and valid JSON such as [] both reach the throw. Returning none
    // instead would let send() overwrite the receipt with a new token.
    const nlohmann::json receipt = nlohmann::json::parse(text->toStdString(), nullptr, false);
    if (!receipt.is_object())
        throw std::runtime_error("The stored account deletion receipt is not a JSON object");
    return receipt;
}

bool AccountDeletionService::hasStoredReceipt() const
{
    qk::KeyValueStore *s = m_preferences ? m_preferences : qk::KeyValueStore::preferences();
    // A missing store means false here, not an exception as in store(). The text is not parsed, so
    // a damaged receipt counts as stored although pending() throws on it.
    return s && s->contains(storageKey());
}

qk::Future<ProviderRevocationResult> AccountDeletionService::deleteAccount()
{
    if (m_inFlight)
        return *m_inFlight;
    const qk::Future<ProviderRevocationResult> sent = qk::toFuture(send());
    // A call that has already ended, for instance because nobody is signed in, is not kept, so the
    // next call starts afresh.
    if (sent.isReady())
        return sent;
    m_inFlight = sent;
    sent.onFinished([this, alive = std::weak_ptr<int>(m_lifetime)] {
        if (!alive.expired())
            m_inFlight.reset();
    });
    return sent;
}

QCoro::Task<ProviderRevocationResult> AccountDeletionService::send()
{
    // A damaged receipt throws here, before any request is made.
    std::optional<nlohmann::json> receipt = pending();
    const bool recovering = receipt.has_value();
    const AuthSessionPtr session = m_gateway.currentSession();
    // Only a new receipt needs a session, for its user id. A stored one is sent even when nobody
    // is signed in.
    if (!receipt) {
        if (!session)
            throw std::logic_error("Login required to delete account");
        receipt = nlohmann::json{{"user_id", session->userId.toStdString()},
                                 {"token", newDeletionToken().toStdString()}};
        store().setString(storageKey(), QString::fromStdString(receipt->dump()));
        // The receipt must be on disk before the server can act on its token.
        if (!store().flush()) {
            // Taken out again so that a later attempt does not mistake the unsaved token for a
            // deletion already under way.
            store().remove(storageKey());
            throw std::logic_error("Unable to persist account deletion receipt");
        }
    }
    const QString receiptUser = QString::fromStdString(receipt->value("user_id", std::string()));
    const QString token = QString::fromStdString(receipt->value("token", std::string()));
    // The access token goes along only when it belongs to the receipt's user. If the receipt names
    // user A while B is signed in, the request carries A's deletion token and no bearer.
    const bool sameUser = session && receiptUser == session->userId;
    const std::optional<QString> bearer = sameUser && !session->accessToken.isEmpty()
                                              ? std::optional<QString>(session->accessToken)
                                              : std::nullopt;
    // Only yes/no flags are logged, neither the token nor the user id.
    AppLogger::instance().i(
        QStringLiteral("Account deletion request recovering=%1 has_session=%2 same_user=%3 "
                       "has_bearer=%4")
            .arg(flag(recovering), flag(session != nullptr), flag(sameUser), flag(bearer.has_value())));
    const qk::Future<ProviderRevocationResult> reply = m_api.softDeleteAccount(bearer, token);
    // No member is used after this await, so a reply that arrives once the service is gone touches
    // nothing of it.
    const ProviderRevocationResult result = co_await reply;
    co_return result;
}

qk::Future<void> AccountDeletionService::acknowledgeDeletion()
{
    // Exceptions become a failed future, so callers have one error path to handle. Until this
    // succeeds, the deletion must be treated as unacknowledged.
    try {
        store().remove(storageKey());
        if (!store().flush())
            throw std::logic_error("Unable to acknowledge account deletion");
    } catch (...) {
        return qk::Future<void>::failed(std::current_exception());
    }
    return qk::Future<void>::ready();
}

qk::Future<bool> AccountDeletionService::canResetCurrentAccount()
{
    try {
        const AuthSessionPtr session = m_gateway.currentSession();
        if (!session)
            return qk::Future<bool>::ready(true);
        // A damaged receipt fails the future instead of answering false; a missing one answers
        // false.
        const auto receipt = pending();
        return qk::Future<bool>::ready(
            receipt && QString::fromStdString(receipt->value("user_id", std::string())) == session->userId);
    } catch (...) {
        return qk::Future<bool>::failed(std::current_exception());
    }
}

qk::Future<bool> AccountDeletionService::hasPendingDeletion()
{
    try {
        return qk::Future<bool>::ready(pending().has_value());
    } catch (...) {
        return qk::Future<bool>::failed(std::current_exception());
    }
}

qk::Future<void> AccountDeletionService::reactivateAccount(const std::optional<ReactivationProfile> &profile)
{
    return qk::toFuture(reactivate(profile));
}

// Takes the profile by value because the coroutine can outlive the caller's reference across its
// awaits.
QCoro::Task<void> AccountDeletionService::reactivate(std::optional<ReactivationProfile> profile)
{
    if (profile) {
        const AuthSessionPtr session = m_gateway.currentSession();
        if (!session || session->userId != profile->userId)
            throw std::logic_error("Reactivation profile belongs to another user");
    }
    const qk::Future<void> reactivated = m_api.reactivateAccount();
    // A refusal by the server ends the call here, before the gateway's mark is touched.
    co_await reactivated;
    const qk::Future<void> marked = m_gateway.markAppAccountReactivated(profile);
    // The server has already reactivated the account, so a failed mark is logged and the call
    // still succeeds.
    try {
        co_await marked;
    } catch (const std::exception &e) {
        AppLogger::instance().w(QStringLiteral("Mark app account reactivated failed (continuing)"), e);
    }
}

qk::Future<void> AccountDeletionService::healResidualDeletedMark()
{
    qk::Promise<void> done;
    const qk::Future<void> cleared = m_gateway.clearAppAccountStatus();
    cleared.onFinished([cleared, done] {
        if (cleared.hasError())
            AppLogger::instance().w(QStringLiteral("Clear residual account status failed (continuing)"),
                                    AppLogger::describe(cleared.error()));
        // Set on both outcomes, which is why callers see success even when clearing failed.
        done.setValue();
    });
    return done.future();
}

qk::Future<AccountStatus> AccountDeletionService::accountStatus()
{
    return m_api.fetchAccountStatus();
}

// The store is chosen once, here; if none is open at this point, read() stays empty and write()
// returns false for the life of the object.
ReactivationWatermarkStore::ReactivationWatermarkStore(qk::KeyValueStore *preferences)
    : m_preferences(preferences ? preferences : qk::KeyValueStore::preferences())
{}

QString ReactivationWatermarkStore::keyOf(const QString &userId)
{
    return QStringLiteral("account.reactivatedAtMs.v1.") + userId;
}

std::optional<qint64> ReactivationWatermarkStore::read(const QString &userId) const
{
    if (!m_preferences)
        return std::nullopt;
    const auto value = m_preferences->getInt(keyOf(userId));
    return value ? std::optional<qint64>(*value) : std::nullopt;
}

bool ReactivationWatermarkStore::write(const QString &userId, qint64 reactivatedAtMs)
{
    if (!m_preferences)
        return false;
    m_preferences->setInt(keyOf(userId), reactivatedAtMs);
    return m_preferences->flush();
}

// A server time of zero or less means there is nothing to adopt. With 5000 from the server, a
// stored 5000 is upToDate, nothing stored is seed, and 4000 is stale. A stored value later than
// the server's is stale too, since only equality is tested.
ReactivationWatermarkStore::WatermarkVerdict ReactivationWatermarkStore::verdict(qint64 serverMs,
                                                                                 std::optional<qint64> stored)
{
    if (serverMs <= 0 || stored == serverMs)
        return WatermarkVerdict::upToDate;
    return stored ? WatermarkVerdict::stale : WatermarkVerdict::seed;
}
