// Opening an address outside the program: the desktop's browser, or the handler its scheme has.
#pragma once

#include "platform/future.h"

#include <QUrl>

namespace qk {

class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // True when the desktop took the address.
    virtual Future<bool> open(const QUrl &url) = 0;
};

// The desktop's own opener (the handler the session has for the scheme).
class DesktopUrlOpener final : public UrlOpener
{
public:
    Future<bool> open(const QUrl &url) override;
};

} // namespace qk
