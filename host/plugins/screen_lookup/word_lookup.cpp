/*
 * Finds the word at a screen point on one background thread, so that slow accessibility and OCR
 * work does not hold up the caller. start picks the monitor nearest the point, stores a single Job
 * under the mutex and wakes the thread; the worker then tries accessibility and, if the request
 * allows it, OCR. The result returns as a queued call that emits finished on this object's thread.
 * busy covers a job from its acceptance until the worker is done with it, so requests never queue
 * up. The destructor raises stopping and joins the thread.
 */
#include "host/plugins/screen_lookup/word_lookup.h"

#include "host/plugins/screen_lookup/accessible_word.h"
#include "host/plugins/screen_lookup/ocr_engine.h"
#include "host/plugins/screen_lookup/screen_capture.h"
#include "host/plugins/screen_lookup/x11_window_at.h"
#include "host/plugins/screen_lookup/xcb_connection.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSet>
#include <QWindow>
#include <QtDebug>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include <unistd.h>

namespace {

// Recognition is cut off after this: a stuck engine must not hold the lookup thread.
constexpr int kOcrDeadlineMs = 2000;

const char *statusName(LookupStatus status)
{
    switch (status) {
    case LookupStatus::word:
        return "word";
    case LookupStatus::noWord:
        return "noWord";
    case LookupStatus::unsupported:
        return "unsupported";
    case LookupStatus::ownApp:
        return "ownApp";
    }
    return "unknown";
}

struct Job
{
    LookupRequest request;
    // The point's monitor in device pixels and its device pixels per logical pixel.
    QRect monitor;
    qreal deviceRatio = 1;
};

// A screen's rectangle in device pixels: Qt keeps a screen's top left and scales its size.
QRect deviceGeometry(const QScreen *screen)
{
    const QRect logical = screen->geometry();
    // Only the size is scaled: a logical 1920x1080 screen at (2560, 0) with ratio 1.5 becomes
    // 2880x1620, still at (2560, 0).
    return QRect(logical.topLeft(), (QSizeF(logical.size()) * screen->devicePixelRatio()).toSize());
}

// Everything the lookup thread owns; made and used on that thread only.
class LookupWorker
{
public:
    LookupResult run(const Job &job)
    {
        LookupResult result;
        result.point = job.request.point;
        // Without a display connection the result keeps its default status, unsupported, and still
        // carries the point.
        if (!x11)
            return result;
        // Made on the first request and kept for the later ones.
        if (!accessible)
            accessible.emplace();
        const X11WindowsAt windows = x11WindowsAt(x11.get(), x11.root(), job.request.point);
        const AccessibleWord found = accessible->wordAtPoint(job.request.point, windows.pid);
        std::fprintf(stderr, "Screen lookup UIA path=%s result=%s\n", found.path, statusName(found.status));
        result.status = found.status;
        result.word = found.word;
        // OCR is a fallback for noWord and unsupported only; a word or ownApp from accessibility
        // is final.
        if (job.request.enhanced &&
            (result.status == LookupStatus::noWord || result.status == LookupStatus::unsupported)) {
            result.ocrTried = true;
            // Cleared first because ocrWordAtPoint writes the word only when it finds one.
            result.word.clear();
            result.status = ocrWordAtPoint(job, &result.word);
            std::fprintf(stderr, "Screen lookup OCR result=%s\n", statusName(result.status));
        }
        return result;
    }

private:
    // Tells two kinds of failure apart: unsupported when no text could be read (no engine, no
    // capture, no recognition result), and noWord when text was read but no word lies under the
    // point. The plug-in shows a different toast for each.
    LookupStatus ocrWordAtPoint(const Job &job, QString *word)
    {
        if (!ocr.ensureReady())
            return LookupStatus::unsupported;
        // start leaves the monitor empty when Qt lists no screen; the whole root window then takes
        // its place.
        const QRect monitor = job.monitor.isEmpty() ? x11.rootRect() : job.monitor;
        const auto capture = captureAroundPoint(x11.get(), x11.root(), job.request.point, monitor,
                                                job.deviceRatio, job.request.maskedRects);
        if (!capture)
            return LookupStatus::unsupported;
        const auto lines = ocr.recognise(capture->image, kOcrDeadlineMs);
        if (!lines)
            return LookupStatus::unsupported;
        // The recognised lines are in the capture's coordinates, so the screen point is converted
        // before it is compared with them.
        const OcrText::LineHit hit = OcrText::wordAt(*lines, capture->imagePoint(job.request.point),
                                                     OcrText::isSpacedLanguage(ocr.language()));
        if (hit.hit != OcrText::Hit::word)
            return LookupStatus::noWord;
        *word = hit.word;
        return LookupStatus::word;
    }

    XcbConnection x11;
    std::optional<AccessibleWordFinder> accessible;
    OcrEngine ocr;
};

} // namespace

struct WordLookup::Private
{
    // Guards job, busy and stopping, which both threads use.
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Job> job;
    // Set by start and cleared after run returns. The job slot alone would not do, since it is
    // already empty while the job runs.
    bool busy = false;
    bool stopping = false;
    std::thread thread;
};

WordLookup::WordLookup(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    qRegisterMetaType<LookupResult>();
    // The thread works on a raw pointer to Private, which stays valid because the destructor joins
    // the thread before d is released.
    d->thread = std::thread([this, d = d.get()] {
        pthread_setname_np(pthread_self(), "screen lookup");
        LookupWorker worker;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(d->mutex);
                // The predicate is tested before sleeping, so a job stored before the thread got
                // here is not missed, and a spurious wake-up is ignored.
                d->wake.wait(lock, [d] { return d->stopping || d->job; });
                // Checked before the job, so a request still waiting at shutdown is dropped and no
                // finished follows.
                if (d->stopping)
                    return;
                // Emptying the slot makes the next wait sleep until start fills it again.
                job = *std::exchange(d->job, std::nullopt);
            }
            const LookupResult result = worker.run(job);
            {
                std::lock_guard lock(d->mutex);
                // Cleared before the result is posted, so a handler of finished can already start
                // the next lookup.
                d->busy = false;
            }
            // Dropped by Qt when this object is gone before the call is delivered.
            QMetaObject::invokeMethod(
                this, [this, result] { Q_EMIT finished(result); }, Qt::QueuedConnection);
        }
    });
}

WordLookup::~WordLookup()
{
    {
        // Setting the flag under the mutex keeps it from falling between the thread's test of the
        // predicate and its sleep, where the notification would be lost.
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    d->wake.notify_all();
    d->thread.join();
}

bool WordLookup::isOwnWindowAt(QPoint point)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    QSet<xcb_window_t> own;
    // Windows without a platform handle are skipped: winId() would create a native window for
    // them.
    for (const QWindow *window : QGuiApplication::allWindows())
        if (window->handle())
            own.insert(xcb_window_t(window->winId()));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const X11WindowsAt windows = x11WindowsAt(connection, root, point);
    if (windows.pid == quint32(::getpid()))
        return true;
    // The ids still identify our windows when the chain yielded no process id.
    return std::any_of(windows.chain.cbegin(), windows.chain.cend(),
                       [&](xcb_window_t w) { return own.contains(w); });
}

bool WordLookup::ocrAvailable()
{
    return OcrEngine::available();
}

bool WordLookup::start(const LookupRequest &request)
{
    Job job;
    job.request = request;
    const QScreen *screen = nullptr;
    int nearest = std::numeric_limits<int>::max();
    for (const QScreen *candidate : QGuiApplication::screens()) {
        const QRect geometry = deviceGeometry(candidate);
        // The clamped point is the monitor's closest pixel. For a monitor spanning x 0 to 1919,
        // the point (2000, 500) clamps to (1919, 500), a distance of 81; a point inside gives 0. A
        // pointer in a gap between monitors therefore still gets one.
        const QPoint clamped(std::clamp(request.point.x(), geometry.left(), geometry.right()),
                             std::clamp(request.point.y(), geometry.top(), geometry.bottom()));
        const int distance = (clamped - request.point).manhattanLength();
        // On a tie the screen listed first is kept.
        if (distance < nearest) {
            nearest = distance;
            screen = candidate;
        }
    }
    if (screen) {
        job.monitor = deviceGeometry(screen);
        job.deviceRatio = screen->devicePixelRatio();
    }
    {
        std::lock_guard lock(d->mutex);
        // A request is refused, not queued, while another waits or runs; the caller has to try
        // again.
        if (d->busy || d->stopping)
            return false;
        d->busy = true;
        d->job = std::move(job);
    }
    d->wake.notify_one();
    return true;
}
