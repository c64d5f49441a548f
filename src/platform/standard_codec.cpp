/*
 * Turns channel values into tagged bytes and back. Each value is a tag byte followed by its
 * payload, and lists and maps hold whole values, so writer and reader both recurse. An envelope
 * puts its parts one after another into a single buffer; padding is counted from the start of that
 * buffer, so the reader has to walk the same bytes from the same start. The first failure ends the
 * reading and comes back as a message, and bytes left over after the last part are a failure too.
 */
#include "platform/standard_codec.h"

#include <cstring>

namespace qk {
namespace {

// These numbers are the wire format: changing one breaks every peer that uses the old value. 5 is
// not assigned, so the reader refuses it as unknown.
enum Tag : uint8_t
{
    TagNull = 0,
    TagTrue = 1,
    TagFalse = 2,
    TagInt32 = 3,
    TagInt64 = 4,
    TagDouble = 6,
    TagString = 7,
    TagBytes = 8,
    TagInt32List = 9,
    TagInt64List = 10,
    TagFloat64List = 11,
    TagList = 12,
    TagMap = 13,
};

// Nesting deeper than this is refused, so hostile bytes cannot exhaust the stack.
constexpr int kMaxDepth = 64;

class Writer
{
public:
    QByteArray out;

    void byte(uint8_t b) { out.append(char(b)); }
    // Copies the number as it lies in memory, so the bytes go out in the machine's own order. The
    // reader copies them back the same way, which means both ends must share that order.
    template<typename T>
    void raw(T v)
    {
        char buf[sizeof(T)];
        std::memcpy(buf, &v, sizeof(T));
        out.append(buf, sizeof(T));
    }
    // Counts up to 253 take one byte; 254 and 255 are markers announcing a 16-bit or a 32-bit
    // count. So 200 takes one byte, 300 takes three and 70000 takes five.
    void size(uint32_t n)
    {
        if (n < 254) {
            byte(uint8_t(n));
        } else if (n <= 0xffff) {
            byte(254);
            raw(uint16_t(n));
        } else {
            byte(255);
            raw(uint32_t(n));
        }
    }
    // Pads with zeros until the length of the whole buffer, not of the current value, is a
    // multiple of the given number. A double encoded alone has its tag at byte 0, seven zeros, and
    // the number from byte 8.
    void align(int to)
    {
        while (out.size() % to)
            byte(0);
    }
    void bytes(const char *data, qsizetype n) { out.append(data, n); }

    void value(const ChannelValue &v)
    {
        using T = ChannelValue::Type;
        switch (v.type()) {
        case T::Null:
            byte(TagNull);
            break;
        case T::Bool:
            byte(v.toBool() ? TagTrue : TagFalse);
            break;
        // The value's type picks the width, not its magnitude: 5 held as Int64 still takes nine
        // bytes, and so comes back as Int64.
        case T::Int32:
            byte(TagInt32);
            raw(int32_t(v.toInt()));
            break;
        case T::Int64:
            byte(TagInt64);
            raw(int64_t(v.toInt()));
            break;
        case T::Double:
            byte(TagDouble);
            align(8);
            raw(v.toDouble());
            break;
        case T::String: {
            byte(TagString);
            // Converted before the size is written, because the size counts UTF-8 bytes and not
            // characters: "é" has size 2.
            const QByteArray utf8 = v.toString().toUtf8();
            size(uint32_t(utf8.size()));
            bytes(utf8.constData(), utf8.size());
            break;
        }
        case T::Bytes: {
            byte(TagBytes);
            const QByteArray b = v.toBytes();
            size(uint32_t(b.size()));
            bytes(b.constData(), b.size());
            break;
        }
        case T::Int32List: {
            byte(TagInt32List);
            const auto list = v.toInt32List();
            size(uint32_t(list.size()));
            // Padding comes after the count, since the count itself varies in length. Three
            // elements encoded alone give the tag at 0, the count at 1, two zeros, and the
            // elements from byte 4 to 15.
            align(4);
            bytes(reinterpret_cast<const char *>(list.constData()), list.size() * 4);
            break;
        }
        case T::Int64List: {
            byte(TagInt64List);
            const auto list = v.toInt64List();
            size(uint32_t(list.size()));
            align(8);
            bytes(reinterpret_cast<const char *>(list.constData()), list.size() * 8);
            break;
        }
        case T::Float64List: {
            byte(TagFloat64List);
            const auto list = v.toFloat64List();
            size(uint32_t(list.size()));
            align(8);
            bytes(reinterpret_cast<const char *>(list.constData()), list.size() * 8);
            break;
        }
        case T::List: {
            byte(TagList);
            const auto list = v.toList();
            size(uint32_t(list.size()));
            for (const auto &item : list)
                value(item);
            break;
        }
        case T::Map: {
            byte(TagMap);
            const auto map = v.toMap();
            // Counts entries, not values: each entry is two whole values, the key with its own
            // string tag and then the item.
            size(uint32_t(map.size()));
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                value(ChannelValue(it.key()));
                value(it.value());
            }
            break;
        }
        }
    }
};

// Walks bytes it does not own, so the array given to the constructor must outlive the reader
// unchanged. The position never passes the size; every read asks need() before it moves on.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes)
        : m_data(bytes.constData())
        , m_size(size_t(bytes.size()))
    {}

    QString error;
    bool atEnd() const { return m_pos == m_size; }
    size_t pos() const { return m_pos; }

    // Keeps only the first message, the one nearest the cause, with the position reached by then.
    // It returns false so that a caller can report and leave in one statement.
    bool fail(const QString &message)
    {
        if (error.isEmpty())
            error = message + QStringLiteral(" at byte %1").arg(m_pos);
        return false;
    }
    bool need(uint64_t n)
    {
        // Compares with what is left instead of adding to the position, as a sum with a huge count
        // could wrap. The 64-bit parameter lets callers pass a 32-bit count times an element size
        // without overflow.
        if (n > m_size - m_pos)
            return fail(QStringLiteral("truncated message"));
        return true;
    }
    bool byte(uint8_t &b)
    {
        if (!need(1))
            return false;
        b = uint8_t(m_data[m_pos++]);
        return true;
    }
    template<typename T>
    bool raw(T &v)
    {
        if (!need(sizeof(T)))
            return false;
        std::memcpy(&v, m_data + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return true;
    }
    // Longer forms of a small count are accepted as well: the marker 254 followed by 5 gives 5.
    // Encoding a decoded message again may therefore yield different bytes.
    bool size(uint32_t &n)
    {
        uint8_t b;
        if (!byte(b))
            return false;
        if (b < 254) {
            n = b;
        } else if (b == 254) {
            uint16_t s;
            if (!raw(s))
                return false;
            n = s;
        } else {
            if (!raw(n))
                return false;
        }
        return true;
    }
    // Must mirror the writer's padding: from position 5 with an alignment of 8 it skips three
    // bytes. Their content is not checked.
    bool align(size_t to)
    {
        const size_t mod = m_pos % to;
        if (mod == 0)
            return true;
        if (!need(to - mod))
            return false;
        m_pos += to - mod;
        return true;
    }
    template<typename T>
    bool typedList(QVector<T> &out)
    {
        uint32_t n;
        // The order follows the layout: count, padding, elements. The length is checked before the
        // vector is resized, so a false count cannot cause a huge allocation.
        if (!size(n) || !align(sizeof(T)) || !need(uint64_t(n) * sizeof(T)))
            return false;
        out.resize(n);
        // An empty vector has no storage to copy into.
        if (n > 0)
            std::memcpy(out.data(), m_data + m_pos, size_t(n) * sizeof(T));
        m_pos += size_t(n) * sizeof(T);
        return true;
    }

    // The depth is the number of lists and maps around the value: 0 at the top, 64 still accepted,
    // 65 refused. The output is assigned only once the value is complete, so a failure leaves it
    // as it was.
    bool value(ChannelValue &out, int depth)
    {
        if (depth > kMaxDepth)
            return fail(QStringLiteral("values nested too deeply"));
        uint8_t tag;
        if (!byte(tag))
            return false;
        switch (tag) {
        case TagNull:
            out = ChannelValue();
            return true;
        case TagTrue:
            out = ChannelValue(true);
            return true;
        case TagFalse:
            out = ChannelValue(false);
            return true;
        case TagInt32: {
            int32_t v;
            if (!raw(v))
                return false;
            out = ChannelValue(v);
            return true;
        }
        case TagInt64: {
            int64_t v;
            if (!raw(v))
                return false;
            out = ChannelValue(v);
            return true;
        }
        case TagDouble: {
            double v;
            if (!align(8) || !raw(v))
                return false;
            out = ChannelValue(v);
            return true;
        }
        case TagString:
        case TagBytes: {
            uint32_t n;
            if (!size(n) || !need(n))
                return false;
            QByteArray b(m_data + m_pos, qsizetype(n));
            m_pos += n;
            // Strings and byte arrays share one layout and differ only here. Malformed UTF-8 does
            // not fail the message; Qt puts replacement characters in its place.
            out = tag == TagString ? ChannelValue(QString::fromUtf8(b)) : ChannelValue(b);
            return true;
        }
        case TagInt32List: {
            QVector<int32_t> v;
            if (!typedList(v))
                return false;
            out = ChannelValue(v);
            return true;
        }
        case TagInt64List: {
            QVector<int64_t> v;
            if (!typedList(v))
                return false;
            out = ChannelValue(v);
            return true;
        }
        case TagFloat64List: {
            QVector<double> v;
            if (!typedList(v))
                return false;
            out = ChannelValue(v);
            return true;
        }
        case TagList: {
            uint32_t n;
            // Every element takes at least one byte: a count beyond the rest is a lie.
            if (!size(n) || !need(n))
                return false;
            ChannelList list;
            // The check above limits this reservation to the number of bytes left in the message.
            list.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                ChannelValue item;
                if (!value(item, depth + 1))
                    return false;
                list.append(std::move(item));
            }
            out = ChannelValue(list);
            return true;
        }
        case TagMap: {
            uint32_t n;
            // An entry needs at least two bytes, one tag each for key and item. The product is
            // taken in 64 bits because a count of 0x80000000 would double to 0 in 32.
            if (!size(n) || !need(uint64_t(n) * 2))
                return false;
            ChannelMap map;
            for (uint32_t i = 0; i < n; ++i) {
                ChannelValue key, item;
                if (!value(key, depth + 1))
                    return false;
                if (!key.isString())
                    return fail(QStringLiteral("map key is not a string"));
                if (!value(item, depth + 1))
                    return false;
                map.insert(key.toString(), std::move(item));
            }
            out = ChannelValue(map);
            return true;
        }
        default:
            return fail(QStringLiteral("unknown type tag %1").arg(tag));
        }
    }

private:
    const char *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

template<typename T>
Decoded<T> failed(const QString &message)
{
    // The missing value is what makes ok() false; the message only explains it.
    return Decoded<T>{std::nullopt, DecodeError{message}};
}

} // namespace

QByteArray StandardCodec::encode(const ChannelValue &value)
{
    Writer w;
    w.value(value);
    return w.out;
}

Decoded<ChannelValue> StandardCodec::decode(const QByteArray &bytes)
{
    Reader r(bytes);
    ChannelValue v;
    if (!r.value(v, 0))
        return failed<ChannelValue>(r.error);
    // One value must use up all the bytes: two null tags in a row decode the first and fail here
    // at byte 1.
    if (!r.atEnd())
        return failed<ChannelValue>(QStringLiteral("trailing bytes after value at byte %1").arg(r.pos()));
    return {std::move(v), {}};
}

QByteArray MethodCodec::encodeCall(const MethodCall &call)
{
    // Both values go through one writer, which keeps the padding right. The name "abc" fills bytes
    // 0 to 4, so a double argument has its tag at 5, two zeros, and its number from byte 8.
    Writer w;
    w.value(ChannelValue(call.method));
    w.value(call.arguments);
    return w.out;
}

Decoded<MethodCall> MethodCodec::decodeCall(const QByteArray &bytes)
{
    Reader r(bytes);
    ChannelValue method, args;
    // The name has to be read first, as nothing marks where the arguments begin. Its type is
    // checked only after both are read, so a truncated message is reported as such.
    if (!r.value(method, 0) || !r.value(args, 0))
        return failed<MethodCall>(r.error);
    if (!method.isString())
        return failed<MethodCall>(QStringLiteral("method name is not a string"));
    if (!r.atEnd())
        return failed<MethodCall>(QStringLiteral("trailing bytes after method call"));
    return {MethodCall{method.toString(), std::move(args)}, {}};
}

QByteArray MethodCodec::encodeResult(const MethodResult &result)
{
    Writer w;
    switch (result.kind) {
    case MethodResult::Kind::NotImplemented:
        // Writes nothing. The other kinds start with a kind byte, so an empty buffer cannot be
        // mistaken for them.
        break;
    case MethodResult::Kind::Success:
        w.byte(0);
        w.value(result.value);
        break;
    case MethodResult::Kind::Error:
        w.byte(1);
        w.value(ChannelValue(result.errorCode));
        w.value(ChannelValue(result.errorMessage));
        w.value(result.errorDetails);
        break;
    }
    return w.out;
}

Decoded<MethodResult> MethodCodec::decodeResult(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {MethodResult::notImplemented(), {}};
    Reader r(bytes);
    uint8_t kind;
    // Cannot fail, as the empty envelope has already returned above; that check must stay first,
    // or the kind would be read uninitialised.
    r.byte(kind);
    if (kind == 0) {
        ChannelValue v;
        if (!r.value(v, 0))
            return failed<MethodResult>(r.error);
        if (!r.atEnd())
            return failed<MethodResult>(QStringLiteral("trailing bytes after reply"));
        return {MethodResult::success(std::move(v)), {}};
    }
    if (kind == 1) {
        ChannelValue code, message, details;
        // All three values are required, in the order encodeResult() writes them; a reply that
        // ends after the message text fails as truncated.
        if (!r.value(code, 0) || !r.value(message, 0) || !r.value(details, 0))
            return failed<MethodResult>(r.error);
        if (!r.atEnd())
            return failed<MethodResult>(QStringLiteral("trailing bytes after error reply"));
        return {MethodResult::error(code.toString(), message.toString(), std::move(details)), {}};
    }
    return failed<MethodResult>(QStringLiteral("unknown reply kind %1").arg(kind));
}

} // namespace qk
