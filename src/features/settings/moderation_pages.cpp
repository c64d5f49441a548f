/*
 * Shows two moderation lists, subtitle corrections and taken-down items, and sends the moderator's
 * decisions to the debug API. Both pages work alike: load() marks the page as loading, fetches the
 * list and stores either the result or an error text, and rebuild() turns that state into widgets.
 * A successful decision removes its entry from the local list instead of fetching the list again.
 * Callbacks that finish later hold a QPointer to the page and skip their work once it is gone, but
 * still complete the future they returned. GroupCard renders one correction as an old and a new
 * line, built from runs of marked and unmarked text.
 */
#include "features/settings/moderation_pages.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/discover/discover_shared_views.h"
#include "features/player/player_clock.h"
#include "features/settings/settings_controls.h"
#include "features/takedown/takedown_dialog.h"
#include "platform/registry.h"
#include "services/api/podcast_debug_api.h"
#include "services/deeplink/podcast_link_service.h"
#include "services/takedown/takedown_actions.h"
#include "utils/format_helpers.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/pull_to_refresh.h"
#include "widgets/settings_rows.h"
#include "widgets/shared_controls.h"
#include "widgets/slidable_row.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The key becomes the object name, so the error note and the empty note of a page can be told
// apart by name.
QLabel *centredNote(const QString &text, const char *key)
{
    auto *label = settingsLabel(text, TextStyles::font(TextStyles::Role::bodyMedium),
                                ViewTheme::current().onSurfaceVariant());
    label->setObjectName(QString::fromLatin1(key));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setContentsMargins(16, 40, 16, 16);
    return label;
}

} // namespace

// ---- GroupCard ----

QString GroupCard::formatClock(qint64 ms)
{
    // Negative times count as 0 and fractions of a second are cut off. Minutes are not split into
    // hours: 65,900 ms gives 1:05 and 3,725,000 ms gives 62:05.
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Cuts the text into runs whose texts, joined in order, give back the prefix and the text. With "a
// cat, cat" and the needle "cat" the runs are "a ", "cat" (marked), ", " and "cat" (marked). The
// match is case-sensitive, and a needle that doesn't occur leaves the text as one unmarked run.
QList<GroupCard::Run> GroupCard::highlighted(const QString &text, const QString &needle,
                                             const QString &prefix)
{
    QList<Run> runs;
    if (!prefix.isEmpty())
        runs.append({prefix, false});
    // An empty needle has to leave here: indexOf() would find it at every position, and from would
    // never advance in the loop below.
    if (needle.isEmpty()) {
        runs.append({text, false});
        return runs;
    }
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(needle, from);
        if (at < 0)
            break;
        if (at > from)
            runs.append({text.mid(from, at - from), false});
        runs.append({needle, true});
        // The search goes on behind the match, so matches never overlap: "aaa" with the needle
        // "aa" gives "aa" marked and "a" unmarked.
        from = at + needle.size();
    }
    if (from < text.size())
        runs.append({text.mid(from), false});
    return runs;
}

// Uses the same split as the old line, so the two lines mark the same places. The prefix is an
// unmarked run and is never replaced, even if it contains the needle. An empty replacement leaves
// marked runs with no text.
QList<GroupCard::Run> GroupCard::replaced(const QString &text, const QString &needle,
                                          const QString &replacement, const QString &prefix)
{
    QList<Run> runs = highlighted(text, needle, prefix);
    for (Run &run : runs)
        if (run.marked)
            run.text = replacement;
    return runs;
}

QString GroupCard::toRichText(const QList<Run> &runs, const QString &markStyle)
{
    QString out;
    for (const Run &run : runs) {
        // Escaping comes after the split. Done earlier, a needle such as "amp" would match inside
        // the entity "&amp;" and tear it apart.
        const QString escaped = run.text.toHtmlEscaped();
        // The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside the
        // subtitle text stays as it is.
        out += run.marked ? QStringLiteral("<span style=\"%1\">%2</span>").arg(markStyle, escaped) : escaped;
    }
    return out;
}

// The callbacks also decide which buttons exist: an empty onApprove or onReject leaves its button
// out. onJump is called without a test, so it must be set.
GroupCard::GroupCard(const SubtitleCorrectionGroup &group, bool busy, std::function<void()> onJump,
                     std::function<void()> onApprove, std::function<void()> onReject, QWidget *parent)
    : SettingsCard(14, parent)
{
    setObjectName(QStringLiteral("correction-group-") + group.id);
    const ViewTheme t = ViewTheme::current();
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(16, 14, 16, 10);
    col->setSpacing(6);
    QStringList titleParts;
    if (!group.showTitle.isEmpty())
        titleParts << group.showTitle;
    // Without episode data the original guid stands in for the title. If that is empty too, only
    // the show title is left, and no separator dangles because the parts are joined afterwards.
    const QString episodeTitle = group.episode ? group.episode->title : group.rssGuidOrigin;
    if (!episodeTitle.isEmpty())
        titleParts << episodeTitle;
    auto *title =
        settingsLabel(titleParts.join(QStringLiteral(" · ")),
                      TextStyles::font(TextStyles::Role::titleSmall, QFont::Bold), t.scheme.onSurface, this);
    title->setWordWrap(true);
    // Word wrap alone would let a long title grow without limit; this caps the label at two lines
    // plus two pixels of slack.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
    col->addWidget(title);
    // The language "origin" stands for the original subtitle and gets a text of its own; any other
    // value is shown as a translation with its language and source number.
    const QString language = group.lang == QLatin1String("origin")
                                 ? trKey(QStringLiteral("subtitleCorrection.review.origin"))
                                 : trParams(QStringLiteral("subtitleCorrection.review.translation"),
                                            {{QStringLiteral("lang"), group.lang},
                                             {QStringLiteral("source"), QString::number(group.source)}});
    const QStringList meta = {
        trKey(QStringLiteral("subtitleCorrection.scope.") + SubtitleCorrectionScopes::wireName(group.scope)),
        language,
        trParams(QStringLiteral("subtitleCorrection.review.count"),
                 {{QStringLiteral("count"), QString::number(group.count)}}),
        formatClock(group.startMs)};
    auto *metaLine = settingsLabel(meta.join(QStringLiteral(" · ")),
                                   TextStyles::font(TextStyles::Role::bodySmall), t.onSurfaceVariant(), this);
    metaLine->setWordWrap(true);
    col->addWidget(metaLine);
    // Outside text: every run is escaped before it is shown as rich text.
    auto *before = new QLabel(this);
    before->setObjectName(QStringLiteral("correction-old"));
    before->setTextFormat(Qt::RichText);
    before->setWordWrap(true);
    before->setText(toRichText(highlighted(group.contextText, group.k),
                               QStringLiteral("font-weight:700; text-decoration:line-through; color:%1")
                                   .arg(t.onSurfaceVariant().name())));
    before->setFont(TextStyles::font(TextStyles::Role::bodyMedium));
    col->addWidget(before);
    auto *after = new QLabel(this);
    after->setObjectName(QStringLiteral("correction-new"));
    after->setTextFormat(Qt::RichText);
    after->setWordWrap(true);
    // The arrow goes in as the prefix, outside the marked runs, so it isn't drawn in the accent
    // style.
    after->setText(toRichText(replaced(group.contextText, group.k, group.v, QStringLiteral("→ ")),
                              QStringLiteral("font-weight:700; color:%1").arg(t.tokens.accent.name())));
    after->setFont(TextStyles::font(TextStyles::Role::bodyMedium));
    for (QLabel *label : {before, after}) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, t.scheme.onSurface);
        label->setPalette(pal);
    }
    col->addWidget(after);
    auto *actions = new QHBoxLayout;
    auto *jump =
        settingsTextButton(trKey(QStringLiteral("subtitleCorrection.review.jump")), t.scheme.primary, this);
    jump->setObjectName(QStringLiteral("correction-jump"));
    connect(jump, &QPushButton::clicked, this, [onJump] { onJump(); });
    actions->addWidget(jump);
    actions->addStretch(1);
    // A spinner takes the place of both decision buttons while a review is under way, so no second
    // decision can start from this card. Jump stays usable.
    if (busy) {
        auto *spinner = new AppSpinner(20, 2.5, this);
        spinner->setObjectName(QStringLiteral("correction-busy"));
        actions->addWidget(spinner);
    } else {
        if (onReject) {
            auto *reject = settingsTextButton(trKey(QStringLiteral("subtitleCorrection.review.reject")),
                                              t.scheme.error, this);
            reject->setObjectName(QStringLiteral("correction-reject"));
            connect(reject, &QPushButton::clicked, this, [onReject] { onReject(); });
            actions->addWidget(reject);
        }
        if (onApprove) {
            auto *approve = settingsFilledButton(trKey(QStringLiteral("subtitleCorrection.review.approve")),
                                                 t.tokens.accent, t.scheme.onPrimary, this);
            approve->setObjectName(QStringLiteral("correction-approve"));
            connect(approve, &QPushButton::clicked, this, [onApprove] { onApprove(); });
            actions->addWidget(approve);
        }
    }
    col->addLayout(actions);
}

// ---- SubtitleCorrectionReviewPage ----

SubtitleCorrectionReviewPage::SubtitleCorrectionReviewPage(QWidget *parent)
    : SettingsPage(QStringLiteral("subtitle-corrections-page"),
                   QStringLiteral("subtitleCorrection.review.title"), parent)
{
    // The page is laid out once before the request starts, so it has content at once; load() then
    // queues the loading state.
    rebuildNow();
    new PullToRefresh(scrollArea(), [this] { return load(); });
    (void)load();
}

// Looked up on first use and then kept. A miss is not remembered: each later call asks the
// registry again until the API is found.
PodcastDebugApi *SubtitleCorrectionReviewPage::api()
{
    if (!m_api)
        m_api = qk::Registry::instance().tryFind<PodcastDebugApi>();
    return m_api;
}

// Only a 401 gets a text of its own, because the moderator can act on it; any other failure shows
// the caller's fallback text.
QString SubtitleCorrectionReviewPage::messageFor(const std::exception_ptr &error, const QString &fallbackKey)
{
    if (httpStatusOf(error) == 401)
        return trKey(QStringLiteral("subtitleCorrection.review.unauthorized"));
    return trKey(fallbackKey);
}

// Choosing the selected segment again does nothing, so it starts no request. m_status has to
// change before load(), which reads it to know what to ask for.
void SubtitleCorrectionReviewPage::selectStatus(SubtitleCorrectionStatus status)
{
    if (status == m_status)
        return;
    m_status = status;
    queueRebuild();
    (void)load();
}

// m_groups is left alone while loading, so a pull to refresh keeps the cards on screen. The
// returned future never carries an error: it completes on success, on failure and for a dropped
// list, which lets the pull-to-refresh end in each case.
qk::Future<void> SubtitleCorrectionReviewPage::load()
{
    m_loading = true;
    m_error.reset();
    queueRebuild();
    // Remembers what this request was for. If the moderator goes from pending to approved before
    // the pending list arrives, that list no longer matches m_status and is ignored; m_loading
    // then stays set for the approved request to clear.
    const SubtitleCorrectionStatus requested = m_status;
    PodcastDebugApi *debug = api();
    // A missing API becomes a failed future, so it takes the same path to the error note as a
    // failed request.
    const qk::Future<QList<SubtitleCorrectionGroup>> listed =
        debug ? debug->listCorrectionGroups(requested)
              : qk::Future<QList<SubtitleCorrectionGroup>>::failed(
                    std::make_exception_ptr(std::runtime_error("no debug API")));
    QPointer<SubtitleCorrectionReviewPage> self(this);
    qk::Promise<void> done;
    listed.onFinished([self, listed, requested, done] {
        // A list for a segment no longer selected is dropped.
        if (self && self->m_status == requested) {
            self->m_loading = false;
            if (listed.hasError())
                self->m_error =
                    messageFor(listed.error(), QStringLiteral("subtitleCorrection.review.loadFailed"));
            else
                self->m_groups = listed.result();
            self->queueRebuild();
        }
        done.setValue();
    });
    return done.future();
}

// m_busy holds the ids under review. A second call for the same id returns a finished future
// without a request, while other groups can be reviewed at the same time.
qk::Future<void> SubtitleCorrectionReviewPage::review(const SubtitleCorrectionGroup &group, bool approve)
{
    PodcastDebugApi *debug = api();
    if (!debug || m_busy.contains(group.id))
        return qk::Future<void>::ready();
    m_busy.insert(group.id);
    queueRebuild();
    // The callback can run long after this call, when the group reference may be dead, so it works
    // with its own copy of the id.
    const QString id = group.id;
    const qk::Future<void> reviewed = debug->reviewCorrection(id, approve);
    QPointer<SubtitleCorrectionReviewPage> self(this);
    qk::Promise<void> done;
    reviewed.onFinished([self, reviewed, id, done] {
        if (self) {
            // The id is released on success and on failure alike; otherwise the card would keep
            // its spinner. After a failure the group stays in the list with its buttons back,
            // ready for another try.
            self->m_busy.remove(id);
            if (reviewed.hasError())
                showSettingsToast(
                    self, QStringLiteral("subtitleCorrection.review.title"),
                    messageFor(reviewed.error(), QStringLiteral("subtitleCorrection.review.failed")));
            else
                self->m_groups.removeIf([&id](const SubtitleCorrectionGroup &g) { return g.id == id; });
            self->queueRebuild();
        }
        done.setValue();
    });
    return done.future();
}

// Playing needs an episode with an audio address; a group without one gets a toast and the page
// stays. Otherwise the player opens at the start time of the correction and replaces the
// navigation stack.
void SubtitleCorrectionReviewPage::jump(const SubtitleCorrectionGroup &group)
{
    if (!group.episode || group.episode->audioUrl.isEmpty()) {
        showSettingsToast(this, QStringLiteral("subtitleCorrection.review.title"),
                          trKey(QStringLiteral("subtitleCorrection.review.noEpisode")));
        return;
    }
    const SubtitleCorrectionEpisode &e = *group.episode;
    const RssEpisode episode(e.rssGuid, false, e.title, std::nullopt, e.durationMs, e.audioUrl, QString(),
                             std::nullopt, false);
    AppNav::EpisodePlayerOptions options;
    options.replaceStack = true;
    options.startAtMs = group.startMs;
    // The episode's own show title wins; the group's title is the fallback when the episode has
    // none.
    AppNav::openEpisodePlayer(episode, e.coverUrl, e.showId,
                              e.showTitle ? e.showTitle : std::optional(group.showTitle), options);
}

// The segments come first and in every state, so another status can be chosen during loading or
// after an error.
void SubtitleCorrectionReviewPage::rebuild()
{
    QVBoxLayout *col = column();
    QPointer<SubtitleCorrectionReviewPage> self(this);
    auto *segments = new AppSegmentedControl<SubtitleCorrectionStatus>(
        {{SubtitleCorrectionStatus::pending, trKey(QStringLiteral("subtitleCorrection.review.pending")),
          QStringLiteral("corrections-pending")},
         {SubtitleCorrectionStatus::approved, trKey(QStringLiteral("subtitleCorrection.review.approved")),
          QStringLiteral("corrections-approved")},
         {SubtitleCorrectionStatus::rejected, trKey(QStringLiteral("subtitleCorrection.review.rejected")),
          QStringLiteral("corrections-rejected")}},
        m_status,
        [self](SubtitleCorrectionStatus s) {
            if (self)
                self->selectStatus(s);
        },
        true);
    segments->setObjectName(QStringLiteral("corrections-status"));
    col->addWidget(segments);
    // The order of the tests matters. The spinner appears only when there is nothing to show yet,
    // and an error hides groups from an earlier load, which remain in m_groups.
    if (m_loading && m_groups.isEmpty()) {
        auto *spinner = new AppSpinner;
        spinner->setObjectName(QStringLiteral("corrections-loading"));
        col->addSpacing(40);
        col->addWidget(spinner, 0, Qt::AlignHCenter);
    } else if (m_error) {
        col->addWidget(centredNote(*m_error, "corrections-error"));
    } else if (m_groups.isEmpty()) {
        col->addWidget(
            centredNote(trKey(QStringLiteral("subtitleCorrection.review.empty")), "corrections-empty"));
    } else {
        for (const SubtitleCorrectionGroup &group : m_groups) {
            // One closure serves the three buttons: 0 jumps, 1 approves and 2 rejects. It holds a
            // copy of the group, because m_groups can be replaced or shortened while the card
            // still exists.
            auto act = [self, group](int what) {
                if (!self)
                    return;
                if (what == 0)
                    self->jump(group);
                else
                    (void)self->review(group, what == 1);
            };
            // A decision that already holds is not offered again: an approved group can only be
            // rejected, a rejected one only approved, and a pending one gets both buttons.
            auto *card = new GroupCard(
                group, m_busy.contains(group.id), [act] { act(0); },
                group.status == SubtitleCorrectionStatus::approved ? std::function<void()>()
                                                                   : [act] { act(1); },
                group.status == SubtitleCorrectionStatus::rejected ? std::function<void()>()
                                                                   : [act] { act(2); });
            col->addWidget(card);
            col->addSpacing(10);
        }
    }
    col->addStretch(1);
}

// ---- TakedownManagementPage ----

namespace {

// One taken-down item: cover, title, the muted line, the reason and a chevron.
class TakedownRowView : public QWidget
{
public:
    explicit TakedownRowView(const TakedownItem &item)
    {
        const ViewTheme t = ViewTheme::current();
        setAutoFillBackground(false);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 10, 10);
        row->setSpacing(12);
        row->addWidget(new ShowCover(item.coverUrl, 48, 10, true, this), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        // An item without a title is shown by its guid.
        auto *title = settingsLabel(item.title.isEmpty() ? item.rssGuid : item.title,
                                    TextStyles::font(TextStyles::Role::titleSmall, QFont::Bold),
                                    t.scheme.onSurface, this);
        title->setWordWrap(true);
        title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
        texts->addWidget(title);
        auto *detail =
            settingsLabel(TakedownManagementPage::detailLine(item),
                          TextStyles::font(TextStyles::Role::bodySmall), t.onSurfaceVariant(), this);
        // Ignored keeps the length of this unwrapped line out of the row's width, so a long show
        // title can't push the row wider than the page.
        detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(detail);
        if (!item.reason.isEmpty()) {
            auto *reason = settingsLabel(item.reason, TextStyles::font(TextStyles::Role::bodySmall),
                                         t.onSurfaceVariant(), this);
            reason->setWordWrap(true);
            reason->setMaximumHeight(reason->fontMetrics().lineSpacing() * 2 + 2);
            texts->addWidget(reason);
        }
        row->addLayout(texts, 1);
        row->addWidget(new SettingsTrailingChevron(this), 0, Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Opaque over the sliding row's action pane, inside the group's rounded corners.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Looks for the nearest enclosing group and expresses its rectangle in this row's
        // coordinates. For a row 60 pixels below the group's top the clip starts at y = -60, so
        // only rows at the group's corners are rounded. As it is worked out on each paint, the
        // clip stays with the group while the row slides. Without a group the fill is unclipped.
        for (QWidget *w = parentWidget(); w; w = w->parentWidget())
            if (auto *group = qobject_cast<SettingsGroup *>(w)) {
                QPainterPath card;
                card.addRoundedRect(QRectF(QPointF(mapFrom(group, QPoint(0, 0))), QSizeF(group->size())),
                                    SettingsGroup::kRadius, SettingsGroup::kRadius);
                p.setClipPath(card);
                break;
            }
        p.fillRect(rect(), settingsSectionColor());
    }
};

} // namespace

TakedownManagementPage::TakedownManagementPage(QWidget *parent)
    : SettingsPage(QStringLiteral("takedowns-page"), QStringLiteral("takedown.manage.title"), parent)
{
    rebuildNow();
    new PullToRefresh(scrollArea(), [this] { return load(); });
    (void)load();
}

PodcastDebugApi *TakedownManagementPage::api()
{
    if (!m_api)
        m_api = qk::Registry::instance().tryFind<PodcastDebugApi>();
    return m_api;
}

// The kind is part of the key because a show and one of its episodes share the same showId.
QString TakedownManagementPage::rowKey(const TakedownItem &item)
{
    return QStringLiteral("takedown-") + TakedownKinds::wireName(item.kind) + QLatin1Char('-') + item.showId +
           QLatin1Char('-') + item.rssGuid;
}

// The kind is always there; the other parts appear only when known. The show title is added for
// episodes only, as a show already has its title on the line above.
QString TakedownManagementPage::detailLine(const TakedownItem &item)
{
    QStringList parts;
    parts << trKey(item.kind == TakedownKind::show ? QStringLiteral("takedown.manage.kindShow")
                                                   : QStringLiteral("takedown.manage.kindEpisode"));
    if (item.kind == TakedownKind::episode && !item.showTitle.isEmpty())
        parts << item.showTitle;
    // A date can be present and still invalid, so both are tested before it is turned into a
    // relative time.
    if (item.createdAt && item.createdAt->isValid())
        parts << formatRelativeTime(item.createdAt->toLocalTime());
    return parts.join(QStringLiteral(" · "));
}

// There is one list and no status to compare, so any answer that finds the page alive is taken. On
// failure m_items keeps the earlier list, but rebuild() shows the error in its place until the
// next load() resets it.
qk::Future<void> TakedownManagementPage::load()
{
    m_loading = true;
    m_error.reset();
    queueRebuild();
    PodcastDebugApi *debug = api();
    const qk::Future<QList<TakedownItem>> listed =
        debug ? debug->listTakedowns()
              : qk::Future<QList<TakedownItem>>::failed(
                    std::make_exception_ptr(std::runtime_error("no debug API")));
    QPointer<TakedownManagementPage> self(this);
    qk::Promise<void> done;
    listed.onFinished([self, listed, done] {
        if (self) {
            self->m_loading = false;
            if (listed.hasError())
                self->m_error =
                    trKey(httpStatusOf(listed.error()) == 401 ? QStringLiteral("devMode.langTag.unauthorized")
                                                              : QStringLiteral("takedown.manage.loadFailed"));
            else
                self->m_items = listed.result();
            self->queueRebuild();
        }
        done.setValue();
    });
    return done.future();
}

// Does nothing when no link service is registered. A show needs only its id, an episode also its
// guid.
void TakedownManagementPage::open(const TakedownItem &item)
{
    auto *links = qk::Registry::instance().tryFind<PodcastLinkService>();
    if (!links)
        return;
    if (item.kind == TakedownKind::show)
        links->openShow(item.showId);
    else
        (void)links->openEpisode(item.showId, item.rssGuid);
}

// The shared takedown flow does the restoring, with this page as the base of its UI. Its future
// yields a bool, and only true takes the item off the list; false or an error leaves the page as
// it was.
qk::Future<void> TakedownManagementPage::restore(const TakedownItem &item)
{
    PodcastDebugApi *debug = api();
    if (!debug)
        return qk::Future<void>::ready();
    const TakedownApi takedownApi = takedownApiFor(*debug);
    const qk::Future<bool> restored = restoreTakedown(takedownApi, takedownUiFor(this, takedownApi),
                                                      item.kind, item.showId, false, item.rssGuid);
    QPointer<TakedownManagementPage> self(this);
    qk::Promise<void> done;
    restored.onFinished([self, restored, item, done] {
        // Only the restored item leaves the list; it is not reloaded.
        if (self && !restored.hasError() && restored.result()) {
            self->m_items.removeIf([&item](const TakedownItem &i) {
                // An item is identified by all three fields: with showId alone, restoring one
                // episode would also remove the show and its other episodes from the list.
                return i.kind == item.kind && i.showId == item.showId && i.rssGuid == item.rssGuid;
            });
            self->queueRebuild();
        }
        done.setValue();
    });
    return done.future();
}

// As on the corrections page, the spinner shows only while there is no earlier list, and an error
// goes before the items. After the last item is restored the next rebuild falls through to the
// empty note.
void TakedownManagementPage::rebuild()
{
    QVBoxLayout *col = column();
    const ViewTheme t = ViewTheme::current();
    if (m_loading && m_items.isEmpty()) {
        auto *spinner = new AppSpinner;
        spinner->setObjectName(QStringLiteral("takedowns-loading"));
        col->addSpacing(40);
        col->addWidget(spinner, 0, Qt::AlignHCenter);
    } else if (m_error) {
        col->addWidget(centredNote(*m_error, "takedowns-error"));
    } else if (m_items.isEmpty()) {
        col->addWidget(centredNote(trKey(QStringLiteral("takedown.manage.empty")), "takedowns-empty"));
    } else {
        QList<QWidget *> rows;
        QPointer<TakedownManagementPage> self(this);
        // Both closures of a row capture the item by value, so a tap or slide action still has
        // valid data if m_items changes before the rows are rebuilt.
        for (const TakedownItem &item : m_items) {
            SlidableAction restoreAction{MediaGlyph::undo, trKey(QStringLiteral("takedown.restore")),
                                         t.scheme.error, t.scheme.onError, [self, item] {
                                             if (self)
                                                 (void)self->restore(item);
                                         }};
            auto *row = new SlidableRow(new TakedownRowView(item), {restoreAction}, kActionFraction);
            row->setObjectName(rowKey(item));
            row->setOnTap([self, item] {
                if (self)
                    self->open(item);
            });
            rows << row;
        }
        // The rows go into a group rather than straight into the column; the row view looks for
        // this parent to clip its background to the rounded corners.
        auto *group = new SettingsGroup(rows);
        group->setObjectName(QStringLiteral("takedowns-list"));
        col->addWidget(group);
    }
    col->addStretch(1);
}
