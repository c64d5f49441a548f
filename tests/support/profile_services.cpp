#include "support/profile_services.h"

#include "app/routes/app_pages.h"
#include "features/account/profile_editor_page.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "services/api/api_client.h"
#include "services/api/user_api.h"
#include "services/auth/app_auth_storage.h"
#include "services/auth/auth_controller.h"
#include "services/auth/auth_service.h"
#include "services/auth/hosted_auth_gateway.h"
#include "services/auth/hosted_auth_token_provider.h"
#include "services/auth/profile_controller.h"
#include "support/standin_server.h"
#include "widgets/overlay_host.h"

bool registerSignedInApi(const StandinServerProcess &server, SecretStore &secrets,
                         qk::KeyValueStore *preferences)
{
    auto &registry = qk::Registry::instance();
    AuthClientOptions options;
    options.url = server.authBaseUrl();
    options.anonKey = QStringLiteral("anon");
    options.autoRefresh = false;
    // The gateway and token provider are created only after the client has initialized; on failure
    // nothing has been registered yet.
    if (!waitReady(HostedAuthClient::initialize(
            options,
            std::make_shared<AppAuthStorage>(AppAuthStorage::authHostOf(options.url), secrets, preferences))))
        return false;
    auto *tokens = registry.put<AuthTokenProvider>(std::make_unique<HostedAuthTokenProvider>());
    auto *gateway = registry.put<AuthGateway>(std::make_unique<HostedAuthGateway>());
    auto *service = registry.put<AuthService>(std::make_unique<AuthService>(*gateway));
    auto *auth = registry.put<AuthController>(std::make_unique<AuthController>(*service));
    auth->onInit();
    ApiClientConfig config;
    config.apiBaseUrl = server.baseUrl();
    config.identityHeaders = [](const QString &) { return HttpHeaders{}; };
    // The registry owns the provider. The empty deleter lets the config hold a shared pointer
    // without deleting the object a second time, so the registration must outlive its users.
    config.tokenProvider = std::shared_ptr<AuthTokenProvider>(tokens, [](AuthTokenProvider *) {});
    auto *client =
        registry.put<ApiClient>(std::make_unique<ApiClient>(config, [] { return QStringLiteral("ok"); }));
    // Borrowed from the registry in the same way as the token provider.
    registry.put<UserApi>(std::make_unique<UserApi>(std::shared_ptr<ApiClient>(client, [](ApiClient *) {})));
    return true;
}

bool registerProfileServices(const StandinServerProcess &server, SecretStore &secrets)
{
    // Both lookups below rely on what this call registers, so its failure ends the setup.
    if (!registerSignedInApi(server, secrets))
        return false;
    auto &registry = qk::Registry::instance();
    registry
        .put<ProfileController>(
            std::make_unique<ProfileController>(registry.find<AuthController>(), registry.find<UserApi>()))
        ->onInit();
    return true;
}

std::unique_ptr<qk::Navigator> profilePagesRoot()
{
    auto root = std::make_unique<qk::Navigator>(0, &AppPages::createRoute);
    root->resize(760, 820);
    OverlayHost::setMainWindow(root.get());
    root->show();
    root->factory() = [](const qk::RouteSettings &s) {
        // A route name that exists only here; it opens the editor directly, without the page that
        // normally leads to it.
        if (s.name == u"/profile-under-test")
            return std::make_unique<qk::Route>(s, [](qk::Route &) { return new ProfileEditorPage; });
        if (s.name == u"/")
            return std::make_unique<qk::Route>(s, [](qk::Route &) { return new QWidget; });
        return AppPages::createRoute(s);
    };
    root->pushNamed(QStringLiteral("/"));
    return root;
}
