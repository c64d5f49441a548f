// The panel's pages are outside input: their messages are read here, once. Invalid JSON, a value of
// the wrong type or a number that is not finite reads as absent; numbers are clamped to what the
// panel can use before they are rounded.
#pragma once

#include <nlohmann/json.hpp>

#include <QRect>
#include <QString>

#include <optional>

struct CardMessage
{
    enum class Type
    {
        none, // not an object, no known "type": ignored
        ready,
        send,
        rendered,
        height,
        content,
        close
    };
    enum class Mode
    {
        none,
        mdict,
        web
    };

    Type type = Type::none;
    // "send": the method (empty when absent) and its arguments (an object).
    QString method;
    nlohmann::json args = nlohmann::json::object();
    // "rendered": the confirmed sequence number, cut to an integer.
    std::optional<int> seq;
    // "height": the content's height in logical pixels.
    std::optional<double> height;
    // "content": the view the page asks for, its address, and where it goes when given.
    Mode mode = Mode::none;
    QString url;
    std::optional<QRect> rect;
};

// One message of the card page, as JSON text.
CardMessage readCardMessage(const QString &text);

struct MdictCall
{
    QString kind;
    nlohmann::json value;
};

// One call of a dictionary document's bridge: a two-element array starting with a string.
std::optional<MdictCall> readMdictCall(const QString &text);

// An http or https address the web view may load.
bool isLoadableWebAddress(const QString &url);
