// A shown root navigator with the program's pages, an empty root page under "/" and the overlay host
// set to it, the way the sign-in tests open pages over the application.
#pragma once

#include "platform/navigator.h"

#include <QSize>

#include <memory>

std::unique_ptr<qk::Navigator> showPagesRoot(QSize size);
