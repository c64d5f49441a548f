// The content network's copy of the built-in avatars, "/storage/avatar/<variant>/<name>.png": the
// very files the build painted for the application's resources.
#include "standin_routes.h"

#include <QFile>

#ifndef QUOKKA_AVATAR_ART_DIR
#error "QUOKKA_AVATAR_ART_DIR names the folder of the painted avatars"
#endif

void registerAvatarRoutes(StandinServer &server)
{
    // Only catalogue names match, so a request can never leave the folder.
    server.addRoute("GET",
                    QStringLiteral("/storage/avatar/(v[1-5]/(?:female|male)_(?:light|warm|dark)_"
                                   "(?:baby|primary|teen|college|middle_aged|elderly)\\.png)"),
                    [](const MiniRequest &, const QRegularExpressionMatch &m) {
                        QFile file(QStringLiteral(QUOKKA_AVATAR_ART_DIR "/assets/icons/avatar/") +
                                   m.captured(1));
                        if (!file.open(QIODevice::ReadOnly))
                            return standin::fail(404, 404, QStringLiteral("no such avatar"));
                        MiniResponse r;
                        r.body = file.readAll();
                        r.setHeader("Content-Type", "image/png");
                        r.setHeader("Cache-Control", "public, max-age=86400");
                        return r;
                    });
}
