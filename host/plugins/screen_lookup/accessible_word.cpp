// glib's headers use "signals" as a name: they come before Qt's.
#include <atspi/atspi.h>

#include "host/plugins/screen_lookup/accessible_word.h"

#include "host/plugins/screen_lookup/word_rules.h"

#include <QThread>
#include <QtDebug>

#include <unistd.h>

namespace {

constexpr int kTimeoutMs = 1000;
constexpr int kSecondChanceMs = 300;
constexpr int kWalkLimit = 32;
constexpr int kContextChars = 72;
constexpr int kHitSlop = 2;

template<typename T>
struct GObjectRef
{
    T *p = nullptr;
    GObjectRef() = default;
    explicit GObjectRef(T *object)
        : p(object)
    {}
    GObjectRef(GObjectRef &&other) noexcept
        : p(std::exchange(other.p, nullptr))
    {}
    GObjectRef &operator=(GObjectRef &&other) noexcept
    {
        std::swap(p, other.p);
        return *this;
    }
    ~GObjectRef()
    {
        if (p)
            g_object_unref(p);
    }
    explicit operator bool() const { return p != nullptr; }
    T *get() const { return p; }
};
using Accessible = GObjectRef<AtspiAccessible>;

// Every call's error is a failed step; the message only says why in the log when debugging.
struct Error
{
    GError *error = nullptr;
    ~Error() { g_clear_error(&error); }
    GError **operator&() { return &error; }
    explicit operator bool() const { return error != nullptr; }
};

QString takeString(gchar *text)
{
    const QString result = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return result;
}

// AT-SPI offsets count characters (code points); QString positions count UTF-16 units.
qsizetype unitIndex(const QString &text, qsizetype characters)
{
    qsizetype i = 0;
    for (; i < text.size() && characters > 0; --characters)
        i += (text.at(i).isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
    return characters == 0 ? i : -1;
}

struct TextResult
{
    bool definite = false;
    LookupStatus status = LookupStatus::unsupported;
    QString word;
};

TextResult textWordAtPoint(AtspiText *text, QPoint point)
{
    const TextResult noWord{true, LookupStatus::noWord, {}};
    Error error;
    const gint offset =
        atspi_text_get_offset_at_point(text, point.x(), point.y(), ATSPI_COORD_TYPE_SCREEN, &error);
    // A failed call leaves the answer to the element's name; no character at the point is no word.
    if (error)
        return {};
    if (offset < 0)
        return noWord;
    AtspiRect *box = atspi_text_get_character_extents(text, offset, ATSPI_COORD_TYPE_SCREEN, &error);
    const bool onCharacter = box && !error && box->x - kHitSlop <= point.x() &&
                             point.x() <= box->x + box->width + kHitSlop && box->y - kHitSlop <= point.y() &&
                             point.y() <= box->y + box->height + kHitSlop;
    g_free(box);
    if (!onCharacter)
        return noWord;

    // Past the end the text reads as empty: every range is clamped to the character count.
    const gint count = atspi_text_get_character_count(text, &error);
    if (error)
        return {};
    const gint start = std::max(0, offset - kContextChars);
    const gint end = std::min(count, offset + kContextChars + 1);
    const QString pointed =
        offset < count ? takeString(atspi_text_get_text(text, offset, offset + 1, &error)) : QString();
    const QString context = takeString(atspi_text_get_text(text, start, end, &error));
    if (error)
        return {};
    // Qt answers the older word-boundary call only (it has no string-at-offset).
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    AtspiTextRange *unit =
        atspi_text_get_text_at_offset(text, offset, ATSPI_TEXT_BOUNDARY_WORD_START, &error);
    G_GNUC_END_IGNORE_DEPRECATIONS
    QString unitText;
    if (unit && !error && unit->start_offset <= offset && unit->end_offset > offset)
        unitText = QString::fromUtf8(unit->content).left(kContextChars);
    if (unit) {
        g_free(unit->content);
        g_free(unit);
    }

    const qsizetype index = unitIndex(context, offset - start);
    if (!pointed.isEmpty() && index >= 0 && index < context.size() && context.at(index) == pointed.at(0)) {
        const auto word = WordRules::wordAt(context, index);
        if (!word)
            return noWord;
        return {true, LookupStatus::word, WordRules::preferWordUnitWord(*word, unitText)};
    }
    // The context does not line up with the character: take the word unit's first word.
    const QList<WordRules::Span> spans = WordRules::allSpans(unitText);
    if (spans.isEmpty())
        return noWord;
    return {true, LookupStatus::word,
            unitText.mid(spans.first().start, spans.first().end - spans.first().start)};
}

bool containsPoint(AtspiAccessible *accessible, QPoint point)
{
    GObjectRef<AtspiComponent> component(atspi_accessible_get_component_iface(accessible));
    Error error;
    return component &&
           atspi_component_contains(component.get(), point.x(), point.y(), ATSPI_COORD_TYPE_SCREEN, &error) &&
           !error;
}

// The deepest element at the point inside one of the process's frames.
Accessible elementAtPoint(QPoint point, quint32 pid)
{
    Accessible desktop(atspi_get_desktop(0));
    if (!desktop)
        return {};
    Error error;
    const gint applications = atspi_accessible_get_child_count(desktop.get(), &error);
    for (gint a = 0; a < applications && !error; ++a) {
        Accessible application(atspi_accessible_get_child_at_index(desktop.get(), a, &error));
        if (!application)
            continue;
        Error pidError;
        if (pid != 0 && atspi_accessible_get_process_id(application.get(), &pidError) != pid)
            continue;
        Error framesError;
        const gint frames = atspi_accessible_get_child_count(application.get(), &framesError);
        for (gint f = 0; f < frames && !framesError; ++f) {
            Accessible frame(atspi_accessible_get_child_at_index(application.get(), f, &framesError));
            if (!frame || !containsPoint(frame.get(), point))
                continue;
            Accessible current = std::move(frame);
            // Down to the deepest child at the point; the bound guards a tree that loops.
            for (int depth = 0; depth < 256; ++depth) {
                GObjectRef<AtspiComponent> component(atspi_accessible_get_component_iface(current.get()));
                if (!component)
                    break;
                Error childError;
                Accessible child(atspi_component_get_accessible_at_point(
                    component.get(), point.x(), point.y(), ATSPI_COORD_TYPE_SCREEN, &childError));
                if (!child || childError || child.get() == current.get())
                    break;
                current = std::move(child);
            }
            return current;
        }
    }
    return {};
}

} // namespace

struct AccessibleWordFinder::Private
{
    GMainContext *context = nullptr;
    bool ready = false;
};

namespace {

// libatspi cannot start again once stopped: it starts once per process and stays until exit.
AccessibleWordFinder::Private startAccessibility()
{
    AccessibleWordFinder::Private state;
    // libatspi dispatches its bus on this context, which only the lookup thread iterates: left on
    // the default context, the UI thread's loop would run it.
    state.context = g_main_context_new();
    const int status = atspi_init();
    state.ready = status == 0 || status == 1;
    if (state.ready) {
        atspi_set_main_context(state.context);
        atspi_set_timeout(kTimeoutMs, kTimeoutMs);
    } else {
        qWarning() << "[screen lookup] The accessibility bus cannot be reached: no word by accessibility";
    }
    return state;
}

} // namespace

AccessibleWordFinder::AccessibleWordFinder()
{
    static Private state = startAccessibility();
    d = &state;
}

AccessibleWordFinder::~AccessibleWordFinder() = default;

AccessibleWord AccessibleWordFinder::wordAtPoint(QPoint point, quint32 windowPid)
{
    AccessibleWord result = elementWordAtPoint(point, windowPid);
    if (result.pid != 0 && !m_seenProcesses.contains(result.pid)) {
        m_seenProcesses.insert(result.pid);
        // A provider often builds its tree on the first query and answers only the second.
        if (result.status != LookupStatus::word && result.status != LookupStatus::ownApp) {
            QThread::msleep(kSecondChanceMs);
            result = elementWordAtPoint(point, windowPid);
        }
    }
    return result;
}

AccessibleWord AccessibleWordFinder::elementWordAtPoint(QPoint point, quint32 windowPid)
{
    AccessibleWord result;
    if (!d->ready)
        return result;
    // Bus messages queued since the last lookup (cache updates) are handled first.
    while (g_main_context_iteration(d->context, FALSE)) {
    }
    const Accessible element = elementAtPoint(point, windowPid);
    if (!element)
        return result;
    Error error;
    result.pid = atspi_accessible_get_process_id(element.get(), &error);
    if (result.pid == quint32(::getpid())) {
        result.status = LookupStatus::ownApp;
        return result;
    }

    Accessible current(static_cast<AtspiAccessible *>(g_object_ref(element.get())));
    for (int step = 0; step < kWalkLimit && current; ++step) {
        Error roleError;
        // A password's text is never read, not even its length.
        if (atspi_accessible_get_role(current.get(), &roleError) == ATSPI_ROLE_PASSWORD_TEXT)
            return result;
        GObjectRef<AtspiText> text(atspi_accessible_get_text_iface(current.get()));
        if (text) {
            const TextResult found = textWordAtPoint(text.get(), point);
            if (found.definite) {
                result.status = found.status;
                result.word = found.word;
                result.path = "text";
                return result;
            }
            break;
        }
        Error parentError;
        current = Accessible(atspi_accessible_get_parent(current.get(), &parentError));
        if (parentError)
            break;
    }

    Error nameError;
    const QString name = takeString(atspi_accessible_get_name(element.get(), &nameError));
    result.path = "static";
    if (!name.trimmed().isEmpty()) {
        if (const auto word = WordRules::wholeStringWord(name)) {
            result.status = LookupStatus::word;
            result.word = *word;
        }
    }
    return result;
}
