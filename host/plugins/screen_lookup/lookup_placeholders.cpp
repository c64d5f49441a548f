// Until the trigger and the word finders exist, nothing triggers and every lookup is unsupported.
#include "host/plugins/screen_lookup/lookup_trigger.h"
#include "host/plugins/screen_lookup/word_lookup.h"

#include <QTimer>

// The header's unique_ptr needs the full type where it is created and destroyed, so this stands
// before the constructor and destructor.
struct LookupTrigger::Private
{};

LookupTrigger::LookupTrigger(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{}
LookupTrigger::~LookupTrigger() = default;

QString LookupTrigger::registerShortcut(const Shortcut &, bool, bool)
{
    return QStringLiteral("restricted");
}
void LookupTrigger::unregisterShortcut() {}
void LookupTrigger::setPanelVisible(bool) {}

struct WordLookup::Private
{};

WordLookup::WordLookup(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{}
WordLookup::~WordLookup() = default;

bool WordLookup::isOwnWindowAt(QPoint)
{
    return false;
}
bool WordLookup::ocrAvailable()
{
    return false;
}

bool WordLookup::start(const LookupRequest &request)
{
    // Posted to the event loop, so the signal comes after start has returned true. Only the point
    // is filled in; the other fields keep their defaults. If this object is destroyed first, the
    // call is dropped.
    QTimer::singleShot(0, this, [this, request] {
        LookupResult result;
        result.point = request.point;
        Q_EMIT finished(result);
    });
    return true;
}
