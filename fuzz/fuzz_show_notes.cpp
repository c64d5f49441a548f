// Show-note HTML: the block parser of the episode page and the plain text of channel descriptions.
#include "services/podcast/podcast_feed_service.h"
#include "utils/shownote_parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)parseShownote(html);
    (void)showNotePlainText(html);
    return 0;
}
