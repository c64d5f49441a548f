// Turning the stored bytes of MDict keys and record texts into text, in the file's encoding.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace mdict {

// True when bytes is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isWellFormedUtf8(QByteArrayView bytes);

// Keeps every well-formed UTF-8 sequence and drops every other byte of value 0x80 or more.
QString decodeUtf8IgnoringMalformed(QByteArrayView bytes);

// Strict UTF-8 first; a malformed text falls back to decodeUtf8IgnoringMalformed.
QString decodeUtf8Lenient(QByteArrayView bytes);

// A decoder for one file's encoding. Not thread-safe: each reader and worker makes its own.
class TextDecoder
{
public:
    // encoding: the name after the header rules (GBK and GB2312 already mapped to GB18030).
    explicit TextDecoder(const QString &encoding = QStringLiteral("UTF-8"));
    ~TextDecoder();
    TextDecoder(TextDecoder &&) noexcept;
    TextDecoder &operator=(TextDecoder &&) noexcept;

    const QString &encoding() const { return m_encoding; }
    // The encoding upper-cased; every comparison of names uses it.
    const QString &normalizedEncoding() const { return m_normalized; }
    bool isUtf16() const;
    bool isUtf8() const { return m_kind == Kind::Utf8; }
    // Width of one code unit of keys in the key-block index: 2 for UTF-16, else 1.
    int charWidth() const { return isUtf16() ? 2 : 1; }
    // A decoder from the character-set table is in use (false for the built-in UTF names and for
    // names the table lacks).
    bool hasCodec() const { return m_codec != nullptr; }

    // Throws DictFormatError "Unsupported dictionary encoding: ..." for a name the table lacks.
    QString decode(QByteArrayView bytes) const;

private:
    struct Codec;
    enum class Kind
    {
        Utf8,
        Utf16Le,
        Utf16Be,
        Table,
        Unsupported
    };
    QString m_encoding;
    QString m_normalized;
    Kind m_kind = Kind::Utf8;
    std::unique_ptr<Codec> m_codec;
};

} // namespace mdict
