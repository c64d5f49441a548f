/*
 * Passes the address to the desktop at once and wraps the answer in an already finished future.
 */
#include "platform/url_opener.h"

#include <QDesktopServices>

namespace qk {

Future<bool> DesktopUrlOpener::open(const QUrl &url)
{
    return Future<bool>::ready(QDesktopServices::openUrl(url));
}

} // namespace qk
