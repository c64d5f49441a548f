// Searching the episodes a show page has loaded: every term must occur in an episode's title or
// in the plain text of its show notes (prepared in a background worker), matches are highlighted
// longest term first, and each hit carries a snippet around the first match. Nothing is fetched.
#pragma once

#include "features/search/search_field_controller.h"
#include "features/search/search_page_frame.h"
#include "models/rss_episode.h"
#include "platform/future.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QWidget>

#include <optional>

class ShowDetailController;
class SearchFieldBar;

struct EpisodeSearchQuery
{
    // The distinct terms, in order of first occurrence, and one literal pattern for each.
    QStringList terms;
    QList<QRegularExpression> patterns;
    std::optional<QRegularExpression> highlight;

    static EpisodeSearchQuery parse(const QString &text);
    bool matches(const QString &title, const QString &text) const;
    // Where the highlight first matches in text, -1 for nowhere (the earliest term wins).
    qsizetype firstMatch(const QString &text) const;
};

struct EpisodeSearchHit
{
    RssEpisode episode;
    std::optional<QString> snippet;
};

// Up to 200 UTF-16 units from shortly before the first match (at a word start), never splitting
// a surrogate pair; "…" in front unless it starts the text.
std::optional<QString> episodeSnippet(const QString &text, const QRegularExpression &highlight);
// The same snippet around a match known to start at matchStart.
QString episodeSnippetAt(const QString &text, qsizetype matchStart);
// The show notes as one searchable line: the blocks' texts without bare links.
QString shownoteSearchText(const QString &html);
QList<QString> shownoteSearchTexts(const QList<QString> &htmls);

class ShowEpisodeSearchController : public QObject, public SearchFieldController
{
    Q_OBJECT
public:
    // The search attached to a show controller, made and attached on first use.
    static ShowEpisodeSearchController *of(ShowDetailController *showController);
    static void release(ShowDetailController *showController);

    qk::Rx<QString> activeQuery;
    qk::Rx<bool> preparing{false};
    qk::Rx<int> revision{0};

    void onQueryChanged(const QString &text, bool isComposing = false) override;
    void submit() override;
    void clearQuery() override;
    std::optional<QRegularExpression> highlightPattern() const;
    QList<EpisodeSearchHit> hits() const;
    ShowDetailController *showController() const { return m_show; }
    // Finishes when the running preparation (and its reruns) ended.
    qk::Future<void> prepared() const { return m_prepared; }
    // A preparation still waiting on its worker stops when it resumes.
    ~ShowEpisodeSearchController() override { *m_alive = false; }

private:
    explicit ShowEpisodeSearchController(ShowDetailController *showController);
    void prepareNotes();
    QCoro::Task<> prepareLoop();
    void dispose();

    QPointer<ShowDetailController> m_show;
    QHash<QString, std::pair<QString, QString>> m_searchTexts;
    bool m_running = false, m_rerun = false, m_disposed = false;
    qk::Future<void> m_prepared = qk::Future<void>::ready();
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class ShowEpisodeSearchPage : public SearchPageFrame
{
    Q_OBJECT
public:
    explicit ShowEpisodeSearchPage(ShowDetailController *showController, QWidget *parent = nullptr);
    ~ShowEpisodeSearchPage() override;
    ShowEpisodeSearchController *controller() const { return m_controller; }
    // The field of the compact shell's bottom bar for the show's search.
    static QWidget *makeCompactField(ShowDetailController *showController);

protected:
    void rebuild() override;

private:
    QPointer<ShowDetailController> m_show;
    QPointer<ShowEpisodeSearchController> m_controller;
};
