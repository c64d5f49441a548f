/*
 * Reads values back out of the variant. Each getter asks for its own alternative and otherwise
 * returns the fallback or an empty result, so a value of the wrong type never throws. The only
 * conversions are from 32-bit to 64-bit integers and from integers to double. The debug text
 * switches on the type, uses the same getters and calls itself for nested lists and maps.
 */
#include "platform/channel_value.h"

#include <QStringList>

namespace qk {

bool ChannelValue::toBool(bool fallback) const
{
    if (auto v = std::get_if<bool>(&m_data))
        return *v;
    return fallback;
}

int64_t ChannelValue::toInt(int64_t fallback) const
{
    // Both widths are tried because a caller can't know which one the sender used. A double is not
    // converted: 3.0 gives the fallback.
    if (auto v = std::get_if<int32_t>(&m_data))
        return *v;
    if (auto v = std::get_if<int64_t>(&m_data))
        return *v;
    return fallback;
}

double ChannelValue::toDouble(double fallback) const
{
    if (auto v = std::get_if<double>(&m_data))
        return *v;
    // Integers beyond 2^53 may be rounded here.
    if (isInteger())
        return double(toInt());
    return fallback;
}

QString ChannelValue::toString() const
{
    // Nothing is formatted: the integer 5 gives an empty string, not "5".
    if (auto v = std::get_if<QString>(&m_data))
        return *v;
    return {};
}

QByteArray ChannelValue::toBytes() const
{
    if (auto v = std::get_if<QByteArray>(&m_data))
        return *v;
    return {};
}

ChannelList ChannelValue::toList() const
{
    if (auto v = std::get_if<ChannelList>(&m_data))
        return *v;
    return {};
}

ChannelMap ChannelValue::toMap() const
{
    if (auto v = std::get_if<ChannelMap>(&m_data))
        return *v;
    return {};
}

QVector<int32_t> ChannelValue::toInt32List() const
{
    if (auto v = std::get_if<QVector<int32_t>>(&m_data))
        return *v;
    return {};
}

QVector<int64_t> ChannelValue::toInt64List() const
{
    if (auto v = std::get_if<QVector<int64_t>>(&m_data))
        return *v;
    return {};
}

QVector<double> ChannelValue::toFloat64List() const
{
    if (auto v = std::get_if<QVector<double>>(&m_data))
        return *v;
    return {};
}

ChannelValue ChannelValue::value(const QString &key) const
{
    // A missing key gives a default-built value, which is null, so it looks the same as a key
    // stored with null. Use toMap().contains() to tell them apart.
    if (auto v = std::get_if<ChannelMap>(&m_data))
        return v->value(key);
    return {};
}

QString ChannelValue::debugString() const
{
    switch (type()) {
    case Type::Null:
        return QStringLiteral("null");
    case Type::Bool:
        return toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Type::Int32:
    case Type::Int64:
        return QString::number(toInt());
    case Type::Double:
        // 17 significant digits tell any two doubles apart, at the price of 0.1 showing as
        // 0.10000000000000001.
        return QString::number(toDouble(), 'g', 17);
    case Type::String:
        return u'"' + toString() + u'"';
    case Type::Bytes:
        return QStringLiteral("bytes(%1)").arg(toBytes().size());
    case Type::Int32List:
        return QStringLiteral("int32[%1]").arg(toInt32List().size());
    case Type::Int64List:
        return QStringLiteral("int64[%1]").arg(toInt64List().size());
    case Type::Float64List:
        return QStringLiteral("float64[%1]").arg(toFloat64List().size());
    case Type::List: {
        QStringList parts;
        for (const auto &item : toList())
            parts << item.debugString();
        return u'[' + parts.join(QStringLiteral(", ")) + u']';
    }
    case Type::Map: {
        QStringList parts;
        // Held in a local so that both iterators come from one map that outlives the loop; keys
        // come out sorted, which keeps the text stable.
        const auto map = toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts << it.key() + QStringLiteral(": ") + it.value().debugString();
        return u'{' + parts.join(QStringLiteral(", ")) + u'}';
    }
    }
    return {};
}

} // namespace qk
