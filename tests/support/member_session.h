// The program's sign-in gate over a session the test sets: a SessionGateway under AuthService and
// AuthController, registered, then the gate installed as start-up installs it. A guest asked to
// sign in gets the sign-in page when a root navigator is shown, else stays a guest. The
// registrations go with the object.
#pragma once

#include "features/auth/require_login.h"
#include "platform/registry.h"
#include "services/auth/auth_controller.h"
#include "services/auth/auth_service.h"
#include "support/session_gateway.h"

class MemberSession
{
public:
    MemberSession()
    {
        auto &r = qk::Registry::instance();
        m_gateway = static_cast<SessionGateway *>(r.put<AuthGateway>(std::make_unique<SessionGateway>()));
        auto *service = r.put<AuthService>(std::make_unique<AuthService>(*m_gateway));
        r.put<AuthController>(std::make_unique<AuthController>(*service));
        installSignInGate();
    }
    ~MemberSession()
    {
        auto &r = qk::Registry::instance();
        r.remove<SignInGate>();
        r.remove<AuthController>();
        r.remove<AuthService>();
        r.remove<AuthGateway>();
    }
    MemberSession(const MemberSession &) = delete;
    MemberSession &operator=(const MemberSession &) = delete;

    void signIn(const QString &userId = QStringLiteral("user-a"),
                const QString &accessToken = QStringLiteral("token-a"))
    {
        m_gateway->signIn(userId, accessToken);
    }
    void signOut() { m_gateway->session.set(nullptr); }
    void setSignedIn(bool signedIn) { signedIn ? signIn() : signOut(); }

private:
    SessionGateway *m_gateway = nullptr;
};
