// Build-time settings of the server environments and the client identity. Each can be replaced at
// configure time (CMake cache variables of the same name); there is no run-time override.
#pragma once

// Production application server and authentication service.
#ifndef QUOKKA_PROD_API_BASE_URL
#define QUOKKA_PROD_API_BASE_URL "https://api.quokka.fm"
#endif
#ifndef QUOKKA_PROD_AUTH_BASE_URL
#define QUOKKA_PROD_AUTH_BASE_URL "https://auth.quokka.fm"
#endif

// Developer test machine: this machine's loopback, so a local stand-in server can answer.
#ifndef QUOKKA_TEST1_API_BASE_URL
#define QUOKKA_TEST1_API_BASE_URL "http://127.0.0.1:17841"
#endif
#ifndef QUOKKA_TEST1_AUTH_BASE_URL
#define QUOKKA_TEST1_AUTH_BASE_URL "http://127.0.0.1:17840"
#endif

// Tunnelled test server.
#ifndef QUOKKA_TEST2_API_BASE_URL
#define QUOKKA_TEST2_API_BASE_URL "https://api-test.quokka.fm"
#endif
#ifndef QUOKKA_TEST2_AUTH_BASE_URL
#define QUOKKA_TEST2_AUTH_BASE_URL "https://auth-test.quokka.fm"
#endif

// The privacy-policy page; its English and Japanese variants end "-en.html" and "-ja.html".
// Every share link starts with it; https, path exactly "/quokka".
#ifndef QUOKKA_SHARE_BASE_URL
#define QUOKKA_SHARE_BASE_URL "https://quokka.fm/quokka"
#endif
#ifndef QUOKKA_PRIVACY_POLICY_URL
#define QUOKKA_PRIVACY_POLICY_URL "https://quokka.fm/privacy.html"
#endif

// The hosted authentication service's public client key (a signed token; public by design). The
// default is a placeholder of the right form that no real service accepts.
#ifndef QUOKKA_AUTH_ANON_KEY
#define QUOKKA_AUTH_ANON_KEY                                                                                 \
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."                                                                  \
    "eyJpc3MiOiJxdW9ra2EiLCJyb2xlIjoiYW5vbiIsImlhdCI6MTcwMDAwMDAwMCwiZXhwIjoyMDAwMDAwMDAwfQ."                \
    "cGxhY2Vob2xkZXItcHVibGljLWNsaWVudC1rZXktbm90LXZhbGlkLWZvci1hbnktc2VydmljZS14eAcGxhY2"
#endif

// The product's download page, where every update is fetched from on this desktop (https only).
#ifndef QUOKKA_UPDATE_PAGE_URL
#define QUOKKA_UPDATE_PAGE_URL "https://quokka.fm/download"
#endif

// Distribution channel: "exe" for the installer, "msstore" for the store, empty for plain builds.
#ifndef QUOKKA_APP_CHANNEL
#define QUOKKA_APP_CHANNEL ""
#endif

// Value of the X-App-Platform header.
#ifndef QUOKKA_APP_PLATFORM
#define QUOKKA_APP_PLATFORM "windows"
#endif
