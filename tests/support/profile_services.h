// The services the profile pages stand on, wired to a running stand-in and registered: the hosted
// sign-in client and its token provider, AuthController, ApiClient, UserApi and ProfileController.
#pragma once

#include <memory>

class SecretStore;
class StandinServerProcess;
namespace qk {
class KeyValueStore;
class Navigator;
} // namespace qk

// The signed-in API alone, registered: the hosted sign-in client (its storage on secrets and, when
// given, preferences), its token provider, gateway, AuthService, AuthController, ApiClient and
// UserApi. False when the sign-in client did not come up.
bool registerSignedInApi(const StandinServerProcess &server, SecretStore &secrets,
                         qk::KeyValueStore *preferences = nullptr);
// That and ProfileController. False when the sign-in client did not come up.
bool registerProfileServices(const StandinServerProcess &server, SecretStore &secrets);

// A shown 760 × 820 root navigator, the toasts' window, on a blank "/" page: "/profile-under-test"
// opens the profile page, every other name the application's own route.
std::unique_ptr<qk::Navigator> profilePagesRoot();
