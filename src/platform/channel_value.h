// Typed values that cross a message channel between the application and the host program.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

#include <cstdint>
#include <optional>
#include <variant>

namespace qk {

// Declared ahead so that the list and map aliases can name it; the class then stores those
// containers itself, which is how values nest.
class ChannelValue;
using ChannelList = QList<ChannelValue>;
using ChannelMap = QMap<QString, ChannelValue>;

class ChannelValue
{
public:
    // The order must match the alternatives of m_data, because type() casts the variant's index:
    // Int64 is 3 here and int64_t is at index 3 there. Add or move an entry in both places
    // together.
    enum class Type
    {
        Null,
        Bool,
        Int32,
        Int64,
        Double,
        String,
        Bytes,
        Int32List,
        Int64List,
        Float64List,
        List,
        Map
    };

    ChannelValue() = default;
    // An exact match for nullptr, which could otherwise be taken as a const char * and stored as a
    // string.
    ChannelValue(std::nullptr_t) {}
    ChannelValue(bool v)
        : m_data(v)
    {}
    ChannelValue(int32_t v)
        : m_data(v)
    {}
    ChannelValue(int64_t v)
        : m_data(v)
    {}
    // Where int64_t is long, long long is a separate type, and passing one would be ambiguous
    // between the numeric constructors.
    ChannelValue(long long v)
        : m_data(int64_t(v))
    {}
    ChannelValue(double v)
        : m_data(v)
    {}
    // Without this overload a string literal would become a bool, since the built-in pointer
    // conversion beats the one through QString. The text is read as UTF-8.
    ChannelValue(const char *v)
        : m_data(QString::fromUtf8(v))
    {}
    ChannelValue(const QString &v)
        : m_data(v)
    {}
    ChannelValue(const QByteArray &v)
        : m_data(v)
    {}
    ChannelValue(const QVector<int32_t> &v)
        : m_data(v)
    {}
    ChannelValue(const QVector<int64_t> &v)
        : m_data(v)
    {}
    ChannelValue(const QVector<double> &v)
        : m_data(v)
    {}
    ChannelValue(const ChannelList &v)
        : m_data(v)
    {}
    ChannelValue(const ChannelMap &v)
        : m_data(v)
    {}

    Type type() const { return Type(m_data.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isString() const { return type() == Type::String; }
    bool isMap() const { return type() == Type::Map; }
    bool isList() const { return type() == Type::List; }
    bool isBytes() const { return type() == Type::Bytes; }
    // True for both integer widths.
    bool isInteger() const { return type() == Type::Int32 || type() == Type::Int64; }
    bool isNumber() const { return isInteger() || type() == Type::Double; }

    // The fallback also answers for null and for other types: the integer 1 does not count as
    // true.
    bool toBool(bool fallback = false) const;
    int64_t toInt(int64_t fallback = 0) const;
    double toDouble(double fallback = 0) const;
    QString toString() const;
    QByteArray toBytes() const;
    ChannelList toList() const;
    ChannelMap toMap() const;
    QVector<int32_t> toInt32List() const;
    QVector<int64_t> toInt64List() const;
    QVector<double> toFloat64List() const;

    // Map access: the value under key, or null when this is not a map or lacks the key.
    ChannelValue value(const QString &key) const;

    // The alternative counts as well as the number: an int32_t 1 and an int64_t 1 are not equal,
    // so compare toInt() when the width doesn't matter.
    bool operator==(const ChannelValue &other) const { return m_data == other.m_data; }

    // A short readable form for logs and test failures.
    QString debugString() const;

private:
    // std::monostate stands first so that a default-built value is null.
    std::variant<std::monostate, bool, int32_t, int64_t, double, QString, QByteArray, QVector<int32_t>,
                 QVector<int64_t>, QVector<double>, ChannelList, ChannelMap>
        m_data;
};

} // namespace qk
