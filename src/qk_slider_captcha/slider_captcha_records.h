// The records of the slider captcha's wire exchange.
#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

struct SliderChallenge
{
    // Caps checked before decoding: a reply cannot make the client decode a huge picture.
    static constexpr qsizetype kMaxBase64Chars = 4 * 1024 * 1024;
    static constexpr int kMaxSide = 4096;

    QString token;
    QByteArray backgroundImage;
    QByteArray pieceImage;
    int startX = 0;
    int startY = 0;
    int width = 0;
    int height = 0;
    int pieceSize = 0;

    // Throws std::invalid_argument for a missing or mistyped key, text that is not base64, or
    // sizes that cannot make a puzzle (not positive, a piece larger than the picture, too large).
    static SliderChallenge fromJson(const nlohmann::json &map);
};

struct SliderVerifyResult
{
    bool passed = false;
    std::optional<QString> ticket;
    std::optional<QString> reason;

    static SliderVerifyResult fromJson(const nlohmann::json &map);
};

struct SliderTrailPoint
{
    qint64 t = 0;
    int x = 0;
    int y = 0;

    nlohmann::json toJson() const { return {{"t", t}, {"x", x}, {"y", y}}; }
};
