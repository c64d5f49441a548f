// The library's real parts for a test: the stand-in server, an API client whose bearer token names
// the signed-in stand-in user, the favourites API, a feed service over a memory cache, and a
// sign-in service whose session the test switches between users.
#pragma once

#include "features/discover/mine_timeline_controller.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/podcast_fave_api.h"
#include "services/auth/auth_controller.h"
#include "services/auth/auth_service.h"
#include "services/auth/auth_token_provider.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/podcast/rss_feed_cache_store.h"
#include "support/session_gateway.h"
#include "support/standin_server.h"

#include <QTest>

// Reads the token when asked, so a change made by the test applies from the next request for it,
// without building a new client. An empty optional stands for being signed out.
class SwitchableToken : public AuthTokenProvider
{
public:
    std::optional<QString> token;
    qk::Future<std::optional<QString>> accessToken() override
    {
        return qk::Future<std::optional<QString>>::ready(token);
    }
    // A refresh gives the same token again, so refreshing cannot bring in a session the test did
    // not choose.
    qk::Future<std::optional<QString>> refreshedAccessToken() override { return accessToken(); }
};

// Call start once, then reset before each test and teardown at the end. The client made by start
// is shared by later resets, which rebuild the registered services around it.
struct LibraryHarness
{
    explicit LibraryHarness(QString dataDir = {})
        : server(std::move(dataDir))
    {}
    StandinServerProcess server;
    std::shared_ptr<SwitchableToken> tokens = std::make_shared<SwitchableToken>();
    std::shared_ptr<ApiClient> client;
    // Both raw pointers belong to the registry. They are set by reset and must not be used after
    // teardown.
    SessionGateway *gateway = nullptr;
    RssFeedCacheStore *cache = nullptr;

    bool start()
    {
        // The server has to be running before its address is put into the client's configuration.
        if (!server.start())
            return false;
        ApiClientConfig config;
        config.apiBaseUrl = server.baseUrl();
        config.tokenProvider = tokens;
        client = std::make_shared<ApiClient>(config, [] { return QStringLiteral("open"); });
        return true;
    }

    // Fresh services and controllers, signed in as user-a.
    void reset()
    {
        auto &r = qk::Registry::instance();
        // Controllers left from the previous test go first, while the services they use are still
        // registered.
        r.remove<MineTimelineController>();
        r.remove<FavedEpisodesController>();
        r.remove<AuthController>();
        server.reset();
        // These names must match what signIn builds from its letter: "a" gives tok-a and user-a.
        server.addSession(QStringLiteral("tok-a"), QStringLiteral("ref-a"), QStringLiteral("user-a"));
        server.addSession(QStringLiteral("tok-b"), QStringLiteral("ref-b"), QStringLiteral("user-b"));
        r.put<PodcastFaveApi>(std::make_unique<PodcastFaveApi>(client));
        cache = r.put<RssFeedCacheStore>(std::make_unique<MemoryRssFeedCacheStore>(200));
        r.put<PodcastFeedService>(std::make_unique<CachedRssFeedService>(cache));
        // The registry hands back the base type; the cast holds because the object was created as
        // a SessionGateway just here.
        gateway = static_cast<SessionGateway *>(r.put<AuthGateway>(std::make_unique<SessionGateway>()));
        auto *service = r.put<AuthService>(std::make_unique<AuthService>(*gateway));
        r.put<AuthController>(std::make_unique<AuthController>(*service));
        // Comes last, when the gateway and the controller that depends on it are in place.
        signIn(QStringLiteral("a"));
    }

    void signIn(const QString &letter)
    {
        // The token changes before the gateway announces the user, so a request made in response
        // already carries the new user's token.
        tokens->token = QStringLiteral("tok-") + letter;
        gateway->signIn(QStringLiteral("user-") + letter, *tokens->token);
    }
    void signOut()
    {
        // Same order as in signIn: requests started by the sign-out find no token.
        tokens->token.reset();
        gateway->session.set(nullptr);
    }

    // Follows the shows (in this order) and saves the episodes as the signed-in user.
    bool follow(const QStringList &showIds)
    {
        auto *api = qk::Registry::instance().tryFind<PodcastFaveApi>();
        for (const QString &id : showIds) {
            const auto done = api->addFave(id, FaveTargetType::show);
            // Stops at the first failure; the shows followed before it stay followed.
            if (!waitReady(done) || done.hasError())
                return false;
            // Follow times are kept to the millisecond; keep them apart.
            QTest::qWait(3);
        }
        return true;
    }
    bool unfollow(const QString &showId)
    {
        const auto done =
            qk::Registry::instance().tryFind<PodcastFaveApi>()->removeFave(showId, FaveTargetType::show);
        return waitReady(done) && !done.hasError();
    }
    bool save(const QString &showId, const QString &guid, const std::optional<EpisodeSnapshot> &snapshot = {})
    {
        const auto done = qk::Registry::instance().tryFind<PodcastFaveApi>()->addFave(
            showId, FaveTargetType::episode, guid, snapshot);
        return waitReady(done) && !done.hasError();
    }

    // Loads the follows and waits for every feed refresh.
    static bool loadAll(MineTimelineController &c, bool force = true)
    {
        const auto done = c.load(force);
        // The load being ready does not mean the feeds are, so the pending count is waited for
        // separately, for up to 20 seconds.
        return waitReady(done) && QTest::qWaitFor([&] { return c.pendingFeeds() == 0; }, 20000);
    }

    // Removes users before what they use: the controllers, then the sign-in service before its
    // gateway and the feed service before its cache. The server and the client are left alone.
    void teardown()
    {
        auto &r = qk::Registry::instance();
        r.remove<MineTimelineController>();
        r.remove<FavedEpisodesController>();
        r.remove<AuthController>();
        r.remove<AuthService>();
        r.remove<AuthGateway>();
        r.remove<PodcastFeedService>();
        r.remove<RssFeedCacheStore>();
        r.remove<PodcastFaveApi>();
    }
};
