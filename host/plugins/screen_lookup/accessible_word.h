// The word under the pointer as the application under it tells it through AT-SPI. libatspi is not
// thread-safe: one finder lives on the lookup thread and every call is made there; the library's
// connection is the process's, so two finders never run at the same time.
#pragma once

#include "host/plugins/screen_lookup/word_lookup.h"

#include <QSet>

#include <memory>

struct AccessibleWord
{
    LookupStatus status = LookupStatus::unsupported;
    QString word;
    // Which source gave the result: "none", "text" or "static" (the element's name).
    const char *path = "none";
    // The process that owns the element at the point; 0 when none was found.
    quint32 pid = 0;
};

class AccessibleWordFinder
{
public:
    AccessibleWordFinder();
    ~AccessibleWordFinder();
    AccessibleWordFinder(const AccessibleWordFinder &) = delete;
    AccessibleWordFinder &operator=(const AccessibleWordFinder &) = delete;

    // `windowPid` is the process of the X window at the point (0 when unknown): only its
    // accessible tree is searched. A process that fails its first lookup gets one more try after
    // 300 ms, once in the finder's life.
    AccessibleWord wordAtPoint(QPoint point, quint32 windowPid);

private:
    AccessibleWord elementWordAtPoint(QPoint point, quint32 windowPid);

public:
    struct Private;

private:
    Private *d = nullptr;
    QSet<quint32> m_seenProcesses;
};
