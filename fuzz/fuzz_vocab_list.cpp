// The word list reader over arbitrary bytes: it must read what parsing the body into a document and
// reading that gives, record for record, with the same envelope code and message.
#include "fuzz_support.h"

#include "models/json_read.h"
#include "models/vocab_list_reader.h"

#include <cstddef>
#include <cstdint>

namespace {

using Json = nlohmann::json;

// The refusal an envelope makes: its integer code, or none; the message text then.
std::optional<std::pair<qint64, QString>> refusalOf(const Json *code, const Json *message)
{
    if (!code || !(code->is_number_integer() || code->is_number_unsigned()))
        return std::nullopt;
    const qint64 value = code->is_number_unsigned() ? qint64(code->get<quint64>()) : code->get<qint64>();
    if (value == 0)
        return std::nullopt;
    return std::pair(value, (message ? wire::textForm(*message) : std::nullopt).value_or(QString()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const VocabListReply got = readVocabListReply(bytes, {"new", "items"});

    const Json doc = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    const bool isObject = !doc.is_discarded() && doc.is_object();
    if (got.isObject != isObject)
        fuzz::fail("the reader and the document disagree on whether the body is an object");
    if (!isObject) {
        if (!got.code.is_null() || !got.message.is_null() || !got.lists[0].isEmpty() ||
            !got.lists[1].isEmpty())
            fuzz::fail("a body that is no object gave an envelope");
        return 0;
    }
    if (refusalOf(&got.code, &got.message) !=
        refusalOf(wire::member(doc, "code"), wire::member(doc, "message")))
        fuzz::fail("the reader and the document refuse differently");
    const Json *dataMember = wire::member(doc, "data");
    const char *names[] = {"new", "items"};
    for (int k = 0; k < 2; ++k) {
        QList<PodcastVocabItem> expected;
        const Json *list = dataMember ? wire::member(*dataMember, names[k]) : nullptr;
        if (list && list->is_array()) {
            for (const Json &item : *list) {
                if (item.is_object())
                    expected.append(PodcastVocabItem::fromJson(item));
            }
        }
        if (got.lists[size_t(k)] != expected)
            fuzz::fail("the reader and the document read different records");
    }
    return 0;
}
