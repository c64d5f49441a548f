/*
 * Finds the loaded episodes of a show whose title or show notes contain the typed terms, and lists
 * them with a snippet. When the show's episode list changes, prepareLoop() turns the notes into
 * plain text in a worker, stores it by guid and raises revision. Typing sets activeQuery. Both
 * signals make the page rebuild, which has hits() parse the query and scan titles and stored texts
 * afresh. The controller is kept in a map under its show controller, so the compact field and the
 * page share one query until the page's destructor releases it.
 */
#include "features/search/show_episode_search.h"

#include "app/localization/translator.h"
#include "features/discover/discover_page.h"
#include "features/discover/discover_page_support.h"
#include "features/search/search_page.h"
#include "features/show_detail/show_detail_controller.h"
#include "features/show_detail/show_episode_row.h"
#include "platform/navigator.h"
#include "platform/scheduler.h"
#include "platform/worker.h"
#include "services/logger/app_logger.h"
#include "utils/shownote_parser.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"
#include "widgets/virtual_row_list.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The values are QPointers, so an entry whose controller was deleted reads as null and of()
// replaces it.
QHash<const ShowDetailController *, QPointer<ShowEpisodeSearchController>> &attached()
{
    static QHash<const ShowDetailController *, QPointer<ShowEpisodeSearchController>> map;
    return map;
}

} // namespace

// ---- query, snippet, texts ----

EpisodeSearchQuery EpisodeSearchQuery::parse(const QString &text)
{
    // Repeats are dropped by exact spelling: "ai AIR ai" gives ai and AIR, while "ai AI" keeps
    // both, which does no harm because matching ignores case.
    QStringList terms;
    for (const QString &piece :
         text.trimmed().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        if (!terms.contains(piece))
            terms << piece;
    EpisodeSearchQuery q;
    q.terms = terms;
    // A blank query leaves highlight unset, which hits() takes as the sign that there is nothing
    // to search for.
    if (terms.isEmpty())
        return q;
    for (const QString &term : terms)
        q.patterns << QRegularExpression(QRegularExpression::escape(term),
                                         QRegularExpression::CaseInsensitiveOption);
    // In an alternation the first alternative that matches wins, not the longest. With ai and AIR
    // the pattern becomes AIR|ai, so "airport" is marked on "air"; the other order would stop
    // after "ai".
    QStringList longestFirst = terms;
    std::stable_sort(longestFirst.begin(), longestFirst.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });
    // Escaping comes after sorting, so added backslashes do not count as length, and before
    // joining, so a bar typed by the user stays literal.
    for (QString &term : longestFirst)
        term = QRegularExpression::escape(term);
    q.highlight = QRegularExpression(longestFirst.join(u'|'), QRegularExpression::CaseInsensitiveOption);
    return q;
}

// The terms may be found in different places: for "ai music", ai in the title and music in the
// notes is a match.
bool EpisodeSearchQuery::matches(const QString &title, const QString &text) const
{
    // Literal terms: a plain case-insensitive search finds what their patterns find, faster.
    for (const QString &term : terms)
        if (!title.contains(term, Qt::CaseInsensitive) && !text.contains(term, Qt::CaseInsensitive))
            return false;
    return true;
}

qsizetype EpisodeSearchQuery::firstMatch(const QString &text) const
{
    qsizetype first = -1;
    for (const QString &term : terms) {
        const qsizetype at = text.indexOf(term, 0, Qt::CaseInsensitive);
        // An absent term gives -1 and must not win the minimum: positions 40, -1 and 12 give 12.
        if (at >= 0 && (first < 0 || at < first))
            first = at;
    }
    return first;
}

std::optional<QString> episodeSnippet(const QString &text, const QRegularExpression &highlight)
{
    const QRegularExpressionMatch m = highlight.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return episodeSnippetAt(text, m.capturedStart());
}

QString episodeSnippetAt(const QString &text, qsizetype matchStart)
{
    // Sixteen units of lead-in, then on to the next word. For a match at 100 the cut starts at 84,
    // and a space at 88 moves it to 89. Without a space before the match it stays at 84, possibly
    // inside a word. A match at 16 or earlier starts the snippet at 0.
    qsizetype start = matchStart - 16;
    if (start <= 0) {
        start = 0;
    } else {
        const qsizetype space = text.indexOf(u' ', start);
        if (space >= 0 && space < matchStart)
            start = space + 1;
        if (start < text.size() && text.at(start).isLowSurrogate())
            ++start;
    }
    // At this end a pair is completed, not skipped: if the unit at end is a low surrogate it is
    // taken in, which makes the body 201 units long. The size test comes first so that at(end)
    // stays in range.
    qsizetype end = start + 200;
    if (end >= text.size())
        end = text.size();
    else if (text.at(end).isLowSurrogate())
        ++end;
    const QString body = text.mid(start, end - start);
    return start == 0 ? body : QStringLiteral("…") + body;
}

QString shownoteSearchText(const QString &html)
{
    if (html.isEmpty())
        return {};
    QStringList blocks;
    for (const ShownoteBlock &block : parseShownote(html)) {
        QString joined;
        for (const ShownoteSpan &span : block.spans())
            if (!(span.linkUrl() && span.text() == *span.linkUrl()))
                joined += span.text();
        if (!joined.isEmpty())
            blocks << joined;
    }
    // The space keeps the last word of one block apart from the first word of the next, so a term
    // cannot match across the boundary.
    return blocks.join(u' ');
}

QList<QString> shownoteSearchTexts(const QList<QString> &htmls)
{
    // Empty notes keep their entry too, because prepareLoop() pairs results with episodes by
    // index.
    QList<QString> out;
    out.reserve(htmls.size());
    for (const QString &html : htmls)
        out << shownoteSearchText(html);
    return out;
}

// ---- ShowEpisodeSearchController ----

ShowEpisodeSearchController *ShowEpisodeSearchController::of(ShowDetailController *showController)
{
    auto &map = attached();
    if (auto existing = map.value(showController))
        return existing;
    auto *created = new ShowEpisodeSearchController(showController);
    map.insert(showController, created);
    return created;
}

void ShowEpisodeSearchController::release(ShowDetailController *showController)
{
    // take() empties the slot first, so a following of() makes a fresh controller. dispose()
    // disconnects at once, while the deletion waits for the event loop.
    if (auto existing = attached().take(showController)) {
        existing->dispose();
        existing->deleteLater();
    }
}

ShowEpisodeSearchController::ShowEpisodeSearchController(ShowDetailController *showController)
    : m_show(showController)
{
    // The show page owns its controller; the search only watches it.
    if (showController) {
        // m_show already reads null when destroyed is emitted, so dispose() then sets its flag and
        // leaves the dying show alone.
        connect(showController, &QObject::destroyed, this, [this] { dispose(); });
        showController->episodes.listen(this, [this] { prepareNotes(); });
    }
    // Episodes loaded before the search was opened send no change signal, so they are prepared
    // here.
    prepareNotes();
}

void ShowEpisodeSearchController::dispose()
{
    m_disposed = true;
    if (m_show)
        m_show->episodes.notifier()->disconnect(this);
}

void ShowEpisodeSearchController::onQueryChanged(const QString &text, bool isComposing)
{
    // query mirrors the field, activeQuery is what hits() searches for. Text still being composed
    // in an input method stays out of the second one, so half-entered words do not start a search.
    query.set(text);
    if (!isComposing)
        activeQuery.set(text);
}

void ShowEpisodeSearchController::submit()
{
    activeQuery.set(query());
}

void ShowEpisodeSearchController::clearQuery()
{
    query.set(QString());
    activeQuery.set(QString());
}

std::optional<QRegularExpression> ShowEpisodeSearchController::highlightPattern() const
{
    return EpisodeSearchQuery::parse(activeQuery()).highlight;
}

QList<EpisodeSearchHit> ShowEpisodeSearchController::hits() const
{
    const EpisodeSearchQuery q = EpisodeSearchQuery::parse(activeQuery());
    if (!q.highlight || !m_show)
        return {};
    const bool minor = discoverMinorModeEnabled();
    QList<EpisodeSearchHit> out;
    for (const RssEpisode &episode : m_show->displayEpisodes()) {
        if (minor && episode.isExplicit)
            continue;
        // The stored pair is description and plain text. Notes not prepared yet count as empty, so
        // such an episode can be found by its title now and by its notes once revision rises.
        const auto prepared = m_searchTexts.constFind(episode.guid);
        const QString text = prepared == m_searchTexts.constEnd() ? QString() : prepared->second;
        if (!q.matches(episode.title, text))
            continue;
        // When none of the terms occurs in the notes, the hit came from the title and carries no
        // snippet.
        const qsizetype at = q.firstMatch(text);
        out << EpisodeSearchHit{episode,
                                at < 0 ? std::nullopt : std::optional<QString>(episodeSnippetAt(text, at))};
    }
    return out;
}

void ShowEpisodeSearchController::prepareNotes()
{
    // One loop runs at a time. A change during its run is noted in m_rerun, and the loop then
    // reads the episode list again.
    if (m_running) {
        m_rerun = true;
        return;
    }
    m_prepared = qk::toFuture(prepareLoop());
}

QCoro::Task<> ShowEpisodeSearchController::prepareLoop()
{
    m_running = true;
    // This copy of the shared flag lives in the coroutine frame, so it can still be read after the
    // controller is gone.
    auto alive = m_alive;
    try {
        do {
            m_rerun = false;
            if (!m_show)
                break;
            QList<QString> guids, descriptions;
            for (const RssEpisode &e : m_show->episodes()) {
                // Just new guids and changed descriptions are prepared: with 300 episodes known
                // and 20 added, 20 go to the worker.
                const auto it = m_searchTexts.constFind(e.guid);
                if (it != m_searchTexts.constEnd() && it->first == e.description)
                    continue;
                guids << e.guid;
                descriptions << e.description;
            }
            // In a do-while, continue jumps to the condition, so this ends the loop unless a rerun
            // was requested.
            if (guids.isEmpty())
                continue;
            preparing.set(true);
            const qk::Future<QList<QString>> work =
                qk::runInWorker([descriptions] { return shownoteSearchTexts(descriptions); });
            const QList<QString> texts = co_await work;
            // The controller can be deleted or disposed during the await. *alive is tested first
            // because m_disposed must not be read from a deleted object.
            if (!*alive || m_disposed) {
                if (*alive)
                    m_running = false;
                co_return;
            }
            // The description that was sent to the worker is stored, not the episode's present
            // one, so a change made during the await shows up as a difference in the next round.
            for (qsizetype i = 0; i < guids.size(); ++i)
                m_searchTexts.insert(guids[i], {descriptions[i], texts.value(i)});
            // m_searchTexts sends no signal of its own; raising revision makes the page search
            // again.
            revision.set(revision() + 1);
        } while (m_rerun);
    } catch (...) {
        if (!*alive)
            co_return;
        AppLogger::instance().w(QStringLiteral("Prepare shownote search text failed show=") +
                                    (m_show ? m_show->showId : QString()),
                                AppLogger::describe(std::current_exception()));
    }
    // Reached after a failure too, so a later change of the episode list can start a new loop and
    // retry what was not stored.
    m_running = false;
    if (!m_disposed)
        preparing.set(false);
}

// ---- ShowEpisodeSearchPage ----

QWidget *ShowEpisodeSearchPage::makeCompactField(ShowDetailController *showController)
{
    auto *c = ShowEpisodeSearchController::of(showController);
    return new SearchFieldBar(c, c, trKey(QStringLiteral("showEpisodeSearch.placeholder")), {}, true, true);
}

ShowEpisodeSearchPage::ShowEpisodeSearchPage(ShowDetailController *showController, QWidget *parent)
    : SearchPageFrame(parent)
    , m_show(showController)
    , m_controller(ShowEpisodeSearchController::of(showController))
{
    setObjectName(QStringLiteral("show-episode-search-page"));
    setUpFrame(new SearchFieldBar(
        m_controller, m_controller, trKey(QStringLiteral("showEpisodeSearch.placeholder")),
        [this] { DiscoverPageSupport::popEnclosingNavigator(this); }, true));
    for (auto *n : {m_controller->activeQuery.notifier(), m_controller->revision.notifier(),
                    m_controller->preparing.notifier()})
        connect(n, &qk::RxNotifier::changed, this, &ShowEpisodeSearchPage::scheduleRebuild);
    if (m_show)
        for (auto *n : {m_show->episodes.notifier(), m_show->newestFirst.notifier(),
                        m_show->episodesLoading.notifier()})
            connect(n, &qk::RxNotifier::changed, this, &ShowEpisodeSearchPage::scheduleRebuild);
    followMinorMode(this, [this] { scheduleRebuild(); });
    followTheme(this, [this] { scheduleRebuild(); });
    rebuild();
}

ShowEpisodeSearchPage::~ShowEpisodeSearchPage()
{
    // Every visit starts with an empty query.
    if (m_show)
        ShowEpisodeSearchController::release(m_show);
}

void ShowEpisodeSearchPage::rebuild()
{
    if (!m_controller)
        return;
    QWidget *next;
    const QList<EpisodeSearchHit> hits = m_controller->hits();
    // Tested before the hit list, since a blank query has no hits either and must not show the
    // no-results state.
    if (m_controller->activeQuery().trimmed().isEmpty()) {
        next = new QWidget;
    } else if (hits.isEmpty()) {
        // Having no hits is not final while episodes load or notes are being prepared.
        if ((m_show && (m_show->episodesLoading() || m_show->loading())) || m_controller->preparing()) {
            next = new AppLoadingState;
        } else {
            auto *empty = new AppEmptyState(trKey(QStringLiteral("showEpisodeSearch.empty")),
                                            Glyphs::icon(AppIcons::Glyph::search));
            empty->setObjectName(QStringLiteral("episode-search-empty"));
            next = empty;
        }
    } else {
        const ViewTheme theme = ViewTheme::current();
        // Rows are built only near the viewport, so thousands of hits stay cheap.
        auto *list = new VirtualRowList;
        list->setObjectName(QStringLiteral("episode-search-results"));
        auto *count = new QLabel(trParams(QStringLiteral("showEpisodeSearch.count"),
                                          {{QStringLiteral("count"), QString::number(hits.size())}}));
        count->setObjectName(QStringLiteral("episode-search-count"));
        count->setFont(TextStyles::font(TextStyles::Role::titleSmall, QFont::DemiBold));
        count->setContentsMargins(20, 8, 20, 8);
        QPalette pal = count->palette();
        pal.setColor(QPalette::WindowText, theme.scheme.onSurface);
        count->setPalette(pal);
        list->setHeader(count);
        auto *footer = new QWidget;
        footer->setFixedHeight(isWide() ? 24 : shellContentBottomInset(this));
        list->setFooter(footer);
        ShowEpisodeRow::Options base;
        base.showEpisodeCover = m_show && m_show->showEpisodeCovers();
        base.coverUrl = m_show && m_show->show() ? m_show->show()->coverUrl : QString();
        base.dividerColor = withOpacity(theme.divider(), 0.3);
        base.highlight = m_controller->highlightPattern();
        // The row callbacks outlive this call, so they share one copy of the hits on the heap.
        auto shared = std::make_shared<QList<EpisodeSearchHit>>(hits);
        // Serves both the height and the row itself, so the measured height fits what is built.
        // With 3 hits, rows 0 and 1 get a divider and row 2 does not.
        auto optionsFor = [shared, base](int i) {
            ShowEpisodeRow::Options options = base;
            options.showDivider = i + 1 < shared->size();
            options.snippet = (*shared)[i].snippet;
            return options;
        };
        QPointer<ShowDetailController> show = m_show;
        list->setRows(
            int(hits.size()),
            [shared, optionsFor](int i, int width) {
                return ShowEpisodeRow::heightFor((*shared)[i].episode, optionsFor(i), width);
            },
            [shared, optionsFor, show](int i) -> QWidget * {
                auto *row = new ShowEpisodeRow(show, (*shared)[i].episode, optionsFor(i));
                row->setObjectName(QStringLiteral("ep-") + (*shared)[i].episode.guid);
                return row;
            });
        next = list;
    }
    showInBody(next);
}
