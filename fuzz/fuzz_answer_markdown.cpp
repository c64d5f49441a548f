// The assistant's answers (Markdown text from the server) and the lookup panel's page messages (JSON
// text from a web page): the block parser with every line's inline spans, and both message readers.
#include "features/explain/answer_markdown.h"
#include "host/plugins/screen_lookup/panel_messages.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const AnswerMarkdown::Block &block : AnswerMarkdown::parseBlocks(text)) {
        std::visit([](const auto &b) { (void)AnswerMarkdown::inlineMarkdownSpan(b.text); }, block);
    }
    (void)readCardMessage(text);
    (void)readMdictCall(text);
    (void)isLoadableWebAddress(text);
    return 0;
}
