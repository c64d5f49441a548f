// Build-time settings of the server environments and the client identity. Each can be replaced at
// configure time (CMake cache variables of the same name). Only the loopback test environment's ports
// can move at run time (testEnvAddress in app_config.h).
#pragma once

// Production application server and authentication service.
#ifndef QUOKKA_PROD_API_BASE_URL
#define QUOKKA_PROD_API_BASE_URL "https://api.quokka.fm"
#endif
#ifndef QUOKKA_PROD_AUTH_BASE_URL
#define QUOKKA_PROD_AUTH_BASE_URL "https://auth.quokka.fm"
#endif

// Production content delivery network (offline dictionary, Word Meadow media).
#ifndef QUOKKA_PROD_CDN_BASE_URL
#define QUOKKA_PROD_CDN_BASE_URL "https://cdn.quokka.fm"
#endif
// Developer test machine: this machine's loopback, so a local stand-in server can answer.
#ifndef QUOKKA_TEST1_API_BASE_URL
#define QUOKKA_TEST1_API_BASE_URL "http://127.0.0.1:17841"
#endif
#ifndef QUOKKA_TEST1_AUTH_BASE_URL
#define QUOKKA_TEST1_AUTH_BASE_URL "http://127.0.0.1:17840"
#endif

#ifndef QUOKKA_TEST1_CDN_BASE_URL
#define QUOKKA_TEST1_CDN_BASE_URL "http://127.0.0.1:17841"
#endif
// The public podcast catalogue's search, per environment; the developer test machine asks the
// stand-in's copy of it.
#ifndef QUOKKA_PROD_CATALOG_BASE_URL
#define QUOKKA_PROD_CATALOG_BASE_URL "https://itunes.apple.com"
#endif
#ifndef QUOKKA_TEST1_CATALOG_BASE_URL
#define QUOKKA_TEST1_CATALOG_BASE_URL "http://127.0.0.1:17841/catalog"
#endif
#ifndef QUOKKA_TEST2_CATALOG_BASE_URL
#define QUOKKA_TEST2_CATALOG_BASE_URL "https://itunes.apple.com"
#endif
// Tunnelled test server.
#ifndef QUOKKA_TEST2_API_BASE_URL
#define QUOKKA_TEST2_API_BASE_URL "https://api-test.quokka.fm"
#endif
#ifndef QUOKKA_TEST2_AUTH_BASE_URL
#define QUOKKA_TEST2_AUTH_BASE_URL "https://auth-test.quokka.fm"
#endif
#ifndef QUOKKA_TEST2_CDN_BASE_URL
#define QUOKKA_TEST2_CDN_BASE_URL "https://cdn-test.quokka.fm"
#endif

// Browser sign-in: the only origins each provider's authorization page may come from, per
// environment. The loopback test environment's provider pages are the stand-in's.
#ifndef QUOKKA_PROD_APPLE_AUTH_ORIGIN
#define QUOKKA_PROD_APPLE_AUTH_ORIGIN "https://appleid.apple.com"
#endif
#ifndef QUOKKA_PROD_GOOGLE_AUTH_ORIGIN
#define QUOKKA_PROD_GOOGLE_AUTH_ORIGIN "https://accounts.google.com"
#endif
#ifndef QUOKKA_PROD_WECHAT_AUTH_ORIGIN
#define QUOKKA_PROD_WECHAT_AUTH_ORIGIN "https://open.weixin.qq.com"
#endif
#ifndef QUOKKA_TEST1_APPLE_AUTH_ORIGIN
#define QUOKKA_TEST1_APPLE_AUTH_ORIGIN "http://127.0.0.1:17840"
#endif
#ifndef QUOKKA_TEST1_GOOGLE_AUTH_ORIGIN
#define QUOKKA_TEST1_GOOGLE_AUTH_ORIGIN "http://127.0.0.1:17840"
#endif
#ifndef QUOKKA_TEST1_WECHAT_AUTH_ORIGIN
#define QUOKKA_TEST1_WECHAT_AUTH_ORIGIN "http://127.0.0.1:17840"
#endif
#ifndef QUOKKA_TEST2_APPLE_AUTH_ORIGIN
#define QUOKKA_TEST2_APPLE_AUTH_ORIGIN QUOKKA_PROD_APPLE_AUTH_ORIGIN
#endif
#ifndef QUOKKA_TEST2_GOOGLE_AUTH_ORIGIN
#define QUOKKA_TEST2_GOOGLE_AUTH_ORIGIN QUOKKA_PROD_GOOGLE_AUTH_ORIGIN
#endif
#ifndef QUOKKA_TEST2_WECHAT_AUTH_ORIGIN
#define QUOKKA_TEST2_WECHAT_AUTH_ORIGIN QUOKKA_PROD_WECHAT_AUTH_ORIGIN
#endif

// The invisible Turnstile check: its site key, the address its page loads under (a domain the key
// admits) and the provider's script, per environment.
#ifndef QUOKKA_PROD_TURNSTILE_SITE_KEY
#define QUOKKA_PROD_TURNSTILE_SITE_KEY "0x7QRTMWZC-pbNe8vYs2GqDf"
#endif
#ifndef QUOKKA_PROD_TURNSTILE_BASE_URL
#define QUOKKA_PROD_TURNSTILE_BASE_URL "https://quokka.fm/"
#endif
#ifndef QUOKKA_PROD_TURNSTILE_SCRIPT_URL
#define QUOKKA_PROD_TURNSTILE_SCRIPT_URL "https://challenges.cloudflare.com/turnstile/v0/api.js"
#endif
#ifndef QUOKKA_TEST1_TURNSTILE_SITE_KEY
#define QUOKKA_TEST1_TURNSTILE_SITE_KEY QUOKKA_PROD_TURNSTILE_SITE_KEY
#endif
#ifndef QUOKKA_TEST1_TURNSTILE_BASE_URL
#define QUOKKA_TEST1_TURNSTILE_BASE_URL "http://127.0.0.1:17841/"
#endif
#ifndef QUOKKA_TEST1_TURNSTILE_SCRIPT_URL
#define QUOKKA_TEST1_TURNSTILE_SCRIPT_URL "http://127.0.0.1:17841/turnstile/v0/api.js"
#endif
#ifndef QUOKKA_TEST2_TURNSTILE_SITE_KEY
#define QUOKKA_TEST2_TURNSTILE_SITE_KEY QUOKKA_PROD_TURNSTILE_SITE_KEY
#endif
#ifndef QUOKKA_TEST2_TURNSTILE_BASE_URL
#define QUOKKA_TEST2_TURNSTILE_BASE_URL QUOKKA_PROD_TURNSTILE_BASE_URL
#endif
#ifndef QUOKKA_TEST2_TURNSTILE_SCRIPT_URL
#define QUOKKA_TEST2_TURNSTILE_SCRIPT_URL QUOKKA_PROD_TURNSTILE_SCRIPT_URL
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

// The application's public Internet content filing number, shown on the filing page in every
// language. The default is a placeholder of the right form that no registry lists.
#ifndef QUOKKA_ICP_NUMBER
#define QUOKKA_ICP_NUMBER "京ICP备00000000号-0A"
#endif

// Distribution channel: "exe" for the installer, "msstore" for the store, empty for plain builds.
#ifndef QUOKKA_APP_CHANNEL
#define QUOKKA_APP_CHANNEL ""
#endif

// Value of the X-App-Platform header.
#ifndef QUOKKA_APP_PLATFORM
#define QUOKKA_APP_PLATFORM "windows"
#endif

// The public web dictionaries the dictionary card can open a word in.
#ifndef QUOKKA_ICIBA_HOST
#define QUOKKA_ICIBA_HOST "www.iciba.com"
#endif
#ifndef QUOKKA_YOUDAO_HOST
#define QUOKKA_YOUDAO_HOST "dict.youdao.com"
#endif

// The help pages on removing an app's access by hand, after an unlink or a deletion whose
// revocation the provider did not confirm.
#ifndef QUOKKA_APPLE_SUPPORT_ORIGIN
#define QUOKKA_APPLE_SUPPORT_ORIGIN "https://support.apple.com"
#endif
#ifndef QUOKKA_GOOGLE_ACCOUNT_ORIGIN
#define QUOKKA_GOOGLE_ACCOUNT_ORIGIN "https://myaccount.google.com"
#endif
