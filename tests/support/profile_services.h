// The services the profile pages stand on, wired to a running stand-in and registered: the hosted
// sign-in client and its token provider, AuthController, ApiClient, UserApi and ProfileController.
#pragma once

class SecretStore;
class StandinServerProcess;

// False when the sign-in client did not come up.
bool registerProfileServices(const StandinServerProcess &server, SecretStore &secrets);
