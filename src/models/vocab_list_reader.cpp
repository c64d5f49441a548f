#include "models/vocab_list_reader.h"

using Json = nlohmann::json;

namespace {

// Follows the parser's events through the known shape: the envelope, its data object, the named
// lists, their word objects and each word's senses. Every value anywhere else is skipped, and a
// list or object where a word field expects a plain value is built as a small document for the
// field's reader. Duplicate members count last, as they do in a document.
class Reader
{
public:
    explicit Reader(std::initializer_list<std::string_view> listKeys)
        : m_listKeys(listKeys)
    {
        m_reply.lists.resize(m_listKeys.size());
    }

    VocabListReply take() { return std::move(m_reply); }

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool v) { return scalar(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string &) { return scalar(Json(v)); }
    bool string(std::string &v)
    {
        // One text value reused for every text: its buffer is allocated once, not per value.
        m_text.get_ref<std::string &>().assign(v);
        return scalar(m_text);
    }
    bool binary(Json::binary_t &) { return false; }

    bool key(std::string &k)
    {
        if (!m_built.empty())
            m_builtKey = k;
        else if (m_skipDepth == 0)
            m_key = k;
        return true;
    }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

private:
    enum class Frame
    {
        envelope,
        data,
        list,
        item,
        senses,
        sense,
    };
    // Where a value built as a document goes once it is complete.
    enum class Target
    {
        message,
        itemField,
        senseField,
    };

    // A plain value at the current place.
    bool scalar(const Json &value)
    {
        if (m_skipDepth > 0)
            return true;
        if (!m_built.empty()) {
            insertBuilt(value);
            return true;
        }
        if (m_frames.empty())
            return true; // the whole body is a plain value: no envelope
        switch (m_frames.back()) {
        case Frame::envelope:
            if (m_key == "code") {
                m_reply.code = value;
                m_reply.hasCode = true;
            } else if (m_key == "message") {
                m_reply.message = value;
            } else if (m_key == "data") {
                clearLists();
            }
            break;
        case Frame::data:
            if (const int list = listIndex(); list >= 0)
                m_reply.lists[size_t(list)].clear();
            break;
        case Frame::item:
            m_item.readMember(m_key, value);
            break;
        case Frame::sense:
            m_sense.readMember(m_key, value);
            break;
        case Frame::list:
        case Frame::senses:
            break; // plain values among the records are not records
        }
        return true;
    }

    // The start of an object or a list at the current place.
    bool open(bool object)
    {
        if (m_skipDepth > 0) {
            ++m_skipDepth;
            return true;
        }
        if (!m_built.empty()) {
            Json *child = insertBuilt(object ? Json::object() : Json::array());
            m_built.push_back(child);
            return true;
        }
        if (m_frames.empty()) {
            if (!object)
                return skip();
            m_reply.isObject = true;
            m_frames.push_back(Frame::envelope);
            return true;
        }
        switch (m_frames.back()) {
        case Frame::envelope:
            if (m_key == "message")
                return build(object, Target::message);
            if (m_key == "code") {
                m_reply.code = nullptr; // a code that is no number refuses nothing
                m_reply.hasCode = true;
                return skip();
            }
            if (m_key == "data") {
                clearLists();
                if (object) {
                    m_frames.push_back(Frame::data);
                    return true;
                }
            }
            return skip();
        case Frame::data:
            m_list = listIndex();
            if (m_list >= 0) {
                m_reply.lists[size_t(m_list)].clear();
                if (!object) {
                    m_frames.push_back(Frame::list);
                    return true;
                }
            }
            return skip();
        case Frame::list:
            if (!object)
                return skip();
            m_item = PodcastVocabItem();
            m_frames.push_back(Frame::item);
            return true;
        case Frame::item:
            if (m_key == "senses") {
                m_item.senses.clear();
                if (!object) {
                    m_frames.push_back(Frame::senses);
                    return true;
                }
                return skip();
            }
            return build(object, Target::itemField);
        case Frame::senses:
            if (!object)
                return skip();
            m_sense = DictSense();
            m_frames.push_back(Frame::sense);
            return true;
        case Frame::sense:
            return build(object, Target::senseField);
        }
        return true;
    }

    bool close()
    {
        if (m_skipDepth > 0) {
            --m_skipDepth;
            return true;
        }
        if (!m_built.empty()) {
            m_built.pop_back();
            if (m_built.empty())
                deliverBuilt();
            return true;
        }
        const Frame frame = m_frames.back();
        m_frames.pop_back();
        if (frame == Frame::item)
            m_reply.lists[size_t(m_list)].append(std::move(m_item));
        else if (frame == Frame::sense)
            m_item.senses.append(std::move(m_sense));
        return true;
    }

    bool skip()
    {
        m_skipDepth = 1;
        return true;
    }

    bool build(bool object, Target target)
    {
        m_builtValue = object ? Json::object() : Json::array();
        m_built.push_back(&m_builtValue);
        m_builtTarget = target;
        return true;
    }

    Json *insertBuilt(Json value)
    {
        Json &into = *m_built.back();
        if (into.is_array()) {
            into.push_back(std::move(value));
            return &into.back();
        }
        Json &slot = into[m_builtKey];
        slot = std::move(value);
        return &slot;
    }

    void deliverBuilt()
    {
        switch (m_builtTarget) {
        case Target::message:
            m_reply.message = std::move(m_builtValue);
            break;
        case Target::itemField:
            m_item.readMember(m_key, m_builtValue);
            break;
        case Target::senseField:
            m_sense.readMember(m_key, m_builtValue);
            break;
        }
        m_builtValue = nullptr;
    }

    int listIndex() const
    {
        for (size_t i = 0; i < m_listKeys.size(); ++i) {
            if (m_listKeys[i] == m_key)
                return int(i);
        }
        return -1;
    }

    void clearLists()
    {
        for (auto &list : m_reply.lists)
            list.clear();
    }

    std::vector<std::string_view> m_listKeys;
    VocabListReply m_reply;
    Json m_text = Json::string_t();
    std::vector<Frame> m_frames;
    std::string m_key;
    int m_list = -1;
    PodcastVocabItem m_item;
    DictSense m_sense;
    int m_skipDepth = 0;
    // A value being built as a document: its root, the containers open in it and the next key.
    Json m_builtValue;
    std::vector<Json *> m_built;
    std::string m_builtKey;
    Target m_builtTarget = Target::message;
};

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// A scanner for JSON as servers write it: the same events as the library's parser, several times
// faster, because it reads whole runs of plain text at once. It gives up on anything outside its
// narrower grammar (a fraction or exponent, an integer of more than 18 digits, a byte order mark)
// as on anything invalid; the caller then lets the library's parser decide. So whatever it accepts,
// the library accepts with the same events.
template<typename Handler>
class FastScanner
{
public:
    FastScanner(QByteArrayView body, Handler &handler)
        : m_p(body.data())
        , m_end(body.data() + body.size())
        , m_handler(handler)
    {}

    bool scan()
    {
        std::vector<char> open; // '{' or '[' for every container not yet closed
        skipBlanks();
        for (;;) {
            // A value.
            if (m_p == m_end)
                return false;
            bool afterValue = true;
            switch (*m_p) {
            case '{':
            case '[': {
                const char opener = *m_p++;
                if (opener == '{')
                    m_handler.start_object(std::size_t(-1));
                else
                    m_handler.start_array(std::size_t(-1));
                skipBlanks();
                if (m_p < m_end && *m_p == closerOf(opener)) {
                    ++m_p;
                    closeContainer(opener);
                } else {
                    open.push_back(opener);
                    if (opener == '{' && !key())
                        return false;
                    afterValue = false;
                }
                break;
            }
            case '"':
                if (!string())
                    return false;
                m_handler.string(m_text);
                break;
            case 't':
                if (!literal("true"))
                    return false;
                m_handler.boolean(true);
                break;
            case 'f':
                if (!literal("false"))
                    return false;
                m_handler.boolean(false);
                break;
            case 'n':
                if (!literal("null"))
                    return false;
                m_handler.null();
                break;
            default:
                if (!number())
                    return false;
                break;
            }
            if (!afterValue)
                continue;
            // What follows a value: the end, or the next member or element of its container.
            for (;;) {
                skipBlanks();
                if (open.empty())
                    return m_p == m_end;
                if (m_p == m_end)
                    return false;
                const char c = *m_p++;
                if (c == ',') {
                    if (open.back() == '{' && !key())
                        return false;
                    skipBlanks();
                    break;
                }
                if (c != closerOf(open.back()))
                    return false;
                closeContainer(open.back());
                open.pop_back();
            }
        }
    }

private:
    static char closerOf(char opener) { return opener == '{' ? '}' : ']'; }

    void closeContainer(char opener)
    {
        if (opener == '{')
            m_handler.end_object();
        else
            m_handler.end_array();
    }

    void skipBlanks()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    // A member's key and its colon, the blanks after it skipped.
    bool key()
    {
        skipBlanks();
        if (m_p == m_end || *m_p != '"' || !string())
            return false;
        m_handler.key(m_text);
        skipBlanks();
        if (m_p == m_end || *m_p != ':')
            return false;
        ++m_p;
        skipBlanks();
        return true;
    }

    bool literal(std::string_view word)
    {
        if (size_t(m_end - m_p) < word.size() || std::string_view(m_p, word.size()) != word)
            return false;
        m_p += word.size();
        return true;
    }

    bool number()
    {
        const bool negative = *m_p == '-';
        const char *digits = negative ? m_p + 1 : m_p;
        const char *q = digits;
        while (q < m_end && *q >= '0' && *q <= '9')
            ++q;
        const auto count = q - digits;
        if (count == 0 || count > 18 || (count > 1 && *digits == '0'))
            return false;
        if (q < m_end && (*q == '.' || *q == 'e' || *q == 'E'))
            return false;
        std::int64_t value = 0;
        for (const char *d = digits; d < q; ++d)
            value = value * 10 + (*d - '0');
        m_p = q;
        if (negative)
            m_handler.number_integer(-value);
        else
            m_handler.number_unsigned(std::uint64_t(value));
        return true;
    }

    // Four hexadecimal digits of an escape.
    bool hex4(char32_t &out)
    {
        if (m_end - m_p < 4)
            return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= char32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= char32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= char32_t(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Checks one multi-byte UTF-8 sequence at m_p (its lead byte at least 0x80) and moves past it.
    bool utf8Sequence()
    {
        const auto byte = [this](qsizetype i) { return (unsigned char)m_p[i]; };
        const unsigned char lead = byte(0);
        int length;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (m_end - m_p < length || byte(1) < low || byte(1) > high)
            return false;
        for (int i = 2; i < length; ++i) {
            if (byte(i) < 0x80 || byte(i) > 0xBF)
                return false;
        }
        m_p += length;
        return true;
    }

    // A string from its opening quote, its text into m_text.
    bool string()
    {
        ++m_p;
        m_text.clear();
        for (;;) {
            const char *run = m_p;
            while (m_p < m_end) {
                const auto c = (unsigned char)*m_p;
                if (c == '"' || c == '\\' || c < 0x20)
                    break;
                if (c < 0x80)
                    ++m_p;
                else if (!utf8Sequence())
                    return false;
            }
            m_text.append(run, size_t(m_p - run));
            if (m_p == m_end)
                return false;
            const char c = *m_p++;
            if (c == '"')
                return true;
            if (c != '\\' || m_p == m_end)
                return false; // a control character
            switch (*m_p++) {
            case '"':
            case '\\':
            case '/':
                m_text += m_p[-1];
                break;
            case 'b':
                m_text += '\b';
                break;
            case 'f':
                m_text += '\f';
                break;
            case 'n':
                m_text += '\n';
                break;
            case 'r':
                m_text += '\r';
                break;
            case 't':
                m_text += '\t';
                break;
            case 'u': {
                char32_t unit;
                if (!hex4(unit))
                    return false;
                if (unit >= 0xDC00 && unit <= 0xDFFF)
                    return false; // a low surrogate without its high one
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    char32_t second;
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        return false;
                    m_p += 2;
                    if (!hex4(second) || second < 0xDC00 || second > 0xDFFF)
                        return false;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00);
                }
                appendUtf8(m_text, unit);
                break;
            }
            default:
                return false;
            }
        }
    }

    const char *m_p;
    const char *m_end;
    Handler &m_handler;
    std::string m_text;
};

} // namespace

VocabListReply readVocabListReply(QByteArrayView body, std::initializer_list<std::string_view> listKeys)
{
    {
        Reader fast(listKeys);
        if (FastScanner<Reader>(body, fast).scan())
            return fast.take();
    }
    // Something the fast scanner does not read, or no JSON at all: the library decides.
    Reader reader(listKeys);
    const char *begin = body.data();
    if (!Json::sax_parse(begin, begin + body.size(), &reader))
        return VocabListReply{Json(), Json(), false, false,
                              std::vector<QList<PodcastVocabItem>>(listKeys.size())};
    return reader.take();
}
