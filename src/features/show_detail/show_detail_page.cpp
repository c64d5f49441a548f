/*
 * Builds the page of one show and keeps it in step with the controller that the page owns. Changes
 * in the controller, the takedown list, minor mode or the developer switches are gathered into one
 * queued rebuild, which puts up a loading or error state, or a list with a header, virtual rows
 * and a footer. The rows read from one Shown record held by the page, so that record is filled
 * before the list learns its row count. A rise of the visible count takes a shorter path that adds
 * rows and leaves the header alone. A registry keyed by route settings gives other code the
 * controller, from after the first frame until the page is destroyed.
 */
#include "features/show_detail/show_detail_page.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/theme/podcast_tokens.h"
#include "features/detail_lookup/detail_lookup_text.h"
#include "features/detail_lookup/summary_lookup_text.h"
#include "features/discover/discover_shared_views.h"
#include "features/feedback/feedback_form.h"
#include "features/main/shell_bars.h"
#include "features/share/share_menus.h"
#include "features/show_detail/show_detail_controller.h"
#include "features/show_detail/show_episode_row.h"
#include "features/show_detail/show_page_controls.h"
#include "features/show_detail/show_tag_dialogs.h"
#include "features/takedown/takedown_dialog.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/api/podcast_api.h"
#include "services/api/podcast_debug_api.h"
#include "services/api/podcast_fave_api.h"
#include "services/deeplink/podcast_link_service.h"
#include "services/dev_mode/dev_mode_service.h"
#include "services/minor_mode/minor_mode_service.h"
#include "services/network/net_state_service.h"
#include "services/podcast/podcast_feed_service.h"
#include "services/queue/temp_playlist_service.h"
#include "services/takedown/takedown_actions.h"
#include "services/takedown/takedown_service.h"
#include "widgets/app_snackbar.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/shared_controls.h"
#include "widgets/slidable_row.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"
#include "widgets/virtual_row_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

// ---- ShowDetailRegistry ----

ShowDetailRegistry &ShowDetailRegistry::instance()
{
    // Built on the first call and shared by the whole process from then on.
    static ShowDetailRegistry registry;
    return registry;
}

namespace {
// Counts as off when the registry gives no service.
bool minorModeOn()
{
    auto *minor = qk::Registry::instance().require<MinorModeService>();
    return minor && minor->isEnabled.value();
}

// Name and arguments are the whole identity of a route here, so two pages opened with the same
// name and the same arguments compare equal and their entries stack.
bool sameSettings(const qk::RouteSettings &a, const qk::RouteSettings &b)
{
    return a.name == b.name && a.arguments == b.arguments;
}
} // namespace

// Walks from the newest entry back and skips controllers that are already destroyed. With two
// pages open on equal settings the second one answers; once its entry is gone the first answers
// again. Returns null for no settings or no match.
ShowDetailController *
ShowDetailRegistry::controllerFor(const std::optional<qk::RouteSettings> &settings) const
{
    if (!settings)
        return nullptr;
    for (auto it = m_entries.crbegin(); it != m_entries.crend(); ++it)
        if (it->second && sameSettings(it->first, *settings))
            return it->second;
    return nullptr;
}

void ShowDetailRegistry::registerController(const qk::RouteSettings &settings,
                                            ShowDetailController *controller)
{
    m_entries.append({settings, controller});
    // A counter gives each registration a value that differs from the last one, which a plain flag
    // could not do for two registrations in a row.
    changes.set(changes.value() + 1);
}

void ShowDetailRegistry::unregisterController(const qk::RouteSettings &settings,
                                              ShowDetailController *controller)
{
    // No notification: the shell re-reads when its top route changes.
    m_entries.removeIf([&](const auto &e) {
        // The controller is compared as well as the settings, so closing one of two pages with
        // equal settings leaves the other's entry in place. Entries whose controller has died are
        // swept out on the same pass.
        return !e.second || (e.second == controller && sameSettings(e.first, settings));
    });
}

// ---- ShowDetailPage ----

struct ShowDetailPage::Shown
{
    // In display order, with explicit episodes already dropped in minor mode. It holds the
    // episodes not yet revealed too, so adding rows needs no new list.
    QList<RssEpisode> episodes;
    // How many of the episodes are rows at present; a row compares its index with this to decide
    // on its divider.
    int count = 0;
    bool covers = false;
    // The show's cover, passed to the rows beside the episode's own image. When it is empty the
    // rows also go without a download button.
    QString coverUrl;
};

// Takes the id from a bare string or from the showId key of a map. A missing or null key and any
// other argument type give nullopt, while an empty string is passed on as an empty id.
std::optional<QString> ShowDetailPage::readShowId(const QVariant &arguments)
{
    if (arguments.typeId() == QMetaType::QString)
        return arguments.toString();
    if (arguments.typeId() == QMetaType::QVariantMap || arguments.typeId() == QMetaType::QVariantHash) {
        const QVariant v = arguments.toMap().value(QStringLiteral("showId"));
        if (v.isValid() && !v.isNull())
            return v.toString();
    }
    return std::nullopt;
}

// An explicit showId wins over the one in the route's arguments; with neither, the controller gets
// an empty id. The first rebuild comes before the show is requested, so the page has its loading
// state from the start.
ShowDetailPage::ShowDetailPage(const std::optional<QString> &showId,
                               const std::optional<qk::RouteSettings> &route, QWidget *parent)
    : QWidget(parent)
    , m_route(route)
    , m_shown(std::make_unique<Shown>())
{
    setObjectName(QStringLiteral("show-detail-page"));
    auto &registry = qk::Registry::instance();
    const QString id =
        showId ? *showId : (route ? readShowId(route->arguments).value_or(QString()) : QString());
    // Parented to the page, so it goes with the page's child objects, after the body of the page's
    // destructor has run. The destructor relies on that order.
    m_controller =
        new ShowDetailController(id, registry.tryFind<PodcastApi>(), registry.tryFind<PodcastFeedService>(),
                                 registry.tryFind<PodcastFaveApi>(), this);

    auto *menu = new CircleNavButton(
        Glyphs::icon(MediaGlyph::ellipsis, Qt::black), [this] { openMenu(); }, tr("More"));
    // openMenu looks this button up by its name to anchor the menu, so the two strings must stay
    // equal.
    menu->setObjectName(QStringLiteral("show-detail-menu"));
    m_bar = new PageBackBar(menu, std::nullopt, false);
    // The navigator is looked up at the click, since the page may not sit inside one yet while it
    // is being built. Outside a navigator the click does nothing.
    connect(m_bar, &PageBackBar::backRequested, this, [this] {
        for (QWidget *w = parentWidget(); w; w = w->parentWidget())
            if (auto *nav = qobject_cast<qk::Navigator *>(w)) {
                (void)nav->maybePop();
                return;
            }
    });
    m_stack = new QStackedWidget;
    // Holds one widget at a time, the loading or the error state, while there is no show to list.
    m_stateHolder = new QWidget;
    new QVBoxLayout(m_stateHolder);
    m_stateHolder->layout()->setContentsMargins(0, 0, 0, 0);
    m_list = new VirtualRowList;
    m_list->setObjectName(QStringLiteral("show-detail-list"));
    m_stack->addWidget(m_stateHolder);
    m_stack->addWidget(m_list);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *barRow = new QHBoxLayout;
    barRow->setContentsMargins(12, 4, 12, 4);
    barRow->addWidget(m_bar);
    column->addLayout(barRow);
    column->addWidget(m_stack, 1);
    connect(m_list, &VirtualRowList::scrolled, this, &ShowDetailPage::onScrolled);

    // Gathers changes into one rebuild: if three values change before the microtask runs, the
    // first sets the flag and the other two return at once. The delay also lets a header button
    // finish its click handler before the header around it is replaced.
    auto queueHeader = [this] {
        if (m_headerQueued)
            return;
        m_headerQueued = true;
        QPointer<ShowDetailPage> self(this);
        qk::Scheduler::instance().scheduleMicrotask([self] {
            if (self) {
                // Cleared before the rebuild, so a change raised while rebuilding queues another
                // one and is not lost.
                self->m_headerQueued = false;
                self->rebuild();
            }
        });
    };
    // The controller's loading flag is left out because rebuild takes "no show and no error" as
    // loading. visibleCount is left out too, since it has its own listener below that spares the
    // header.
    for (auto *n : {m_controller->show.notifier(), m_controller->error.notifier(),
                    m_controller->faved.notifier(), m_controller->faveBusy.notifier(),
                    m_controller->summaryExpanded.notifier(), m_controller->channelDescription.notifier(),
                    m_controller->episodesLoading.notifier(), m_controller->episodesError.notifier(),
                    m_controller->episodes.notifier(), m_controller->newestFirst.notifier()})
        connect(n, &qk::RxNotifier::changed, this, queueHeader);
    m_controller->visibleCount.listen(this, [this] { growRows(); });
    // The takedown list decides which face the takedown button wears, so a change there has to
    // build the header again.
    if (auto *takedowns = registry.tryFind<TakedownService>())
        takedowns->list.listen(this, queueHeader);
    if (auto *minor = registry.require<MinorModeService>())
        minor->isEnabled.listen(this, queueHeader);
    // These two switches add or remove chips in the header.
    if (auto *dev = registry.tryFind<DevModeService>()) {
        dev->langTagEnabled.listen(this, queueHeader);
        dev->daiTagEnabled.listen(this, queueHeader);
    }
    // m_scrolled marks whether the list has moved past kTitleOffset, the point from which the bar
    // takes over the title. rebuild sets the same two values, so a show that arrives while the
    // list is scrolled gets its title as well.
    m_scrolled.listen(this, [this] {
        const auto &show = m_controller->show.value();
        m_bar->setTitle(show ? std::optional<QString>(show->title) : std::nullopt);
        m_bar->setShowTitle(m_scrolled.value() && show);
    });
    // The header, the footer and the rows take their colours when built: a theme switch builds
    // them again, the live rows in place.
    followTheme(this, [this] {
        rebuild();
        // With unchanged episodes rebuild keeps the existing rows, so the live ones have to be
        // refreshed separately to pick up the new colours.
        for (int index : m_list->liveIndexes())
            m_list->refreshRow(index);
    });
    rebuild();
    (void)m_controller->loadShow();

    QPointer<ShowDetailPage> self(this);
    // Registering notifies the listeners of the registry, so it waits until the page is fully
    // built and a frame has passed. A page destroyed before that was not registered, and
    // m_registered stays false.
    qk::Scheduler::instance().addPostFrameCallback([self] {
        if (!self || !self->m_route)
            return;
        self->m_registered = true;
        ShowDetailRegistry::instance().registerController(*self->m_route, self->m_controller);
    });
}

ShowDetailPage::~ShowDetailPage()
{
    // The controller is still alive here, being a child that the base class deletes later, so its
    // entry can be matched by pointer. A page without a route, or one closed before its first
    // frame, has no entry to remove.
    if (m_registered && m_route)
        ShowDetailRegistry::instance().unregisterController(*m_route, m_controller);
}

// The reference stays good as long as the page, but its contents change with the next rebuildRows;
// copy the list to keep a snapshot.
const QList<RssEpisode> &ShowDetailPage::shownEpisodes() const
{
    return m_shown->episodes;
}

void ShowDetailPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), PodcastTokens::of(this).pageBackground);
}

// Chooses between the two pages of the stack. Without a show it puts a fresh loading or error
// widget into the holder and stops; with one it shows the list and renews the header, then the
// rows and footer. A reload error that leaves the show in place therefore does not replace the
// list.
void ShowDetailPage::rebuild()
{
    const auto &show = m_controller->show.value();
    if (!show) {
        QLayoutItem *old;
        // takeAt hands back the layout item and leaves its widget to the caller, so both are
        // deleted. Otherwise old states would pile up in the holder with repeated rebuilds.
        while ((old = m_stateHolder->layout()->takeAt(0))) {
            delete old->widget();
            delete old;
        }
        QWidget *state;
        if (const auto &error = m_controller->error.value()) {
            // The retry callback may be kept by the widget for longer than the controller lives,
            // hence the guarded pointer.
            QPointer<ShowDetailController> c(m_controller);
            state = new AppErrorState(*error, [c] {
                if (c)
                    (void)c->loadShow();
            });
            state->setObjectName(QStringLiteral("show-detail-error"));
        } else {
            state = new AppLoadingState;
        }
        m_stateHolder->layout()->addWidget(state);
        m_stack->setCurrentWidget(m_stateHolder);
        return;
    }
    m_stack->setCurrentWidget(m_list);
    rebuildHeader();
    rebuildRows();
    m_bar->setTitle(show->title);
    m_bar->setShowTitle(m_scrolled.value());
}

// The header is replaced as a whole and not patched, so its builders read each value once and the
// widgets in it need no listeners of their own.
void ShowDetailPage::rebuildHeader()
{
    m_list->setHeader(buildHeader());
}

namespace {

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, bool wrap)
{
    auto *label = new QLabel(text);
    // The default text format of a QLabel guesses whether a string is rich text; plain text shows
    // angle brackets as they are written.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wrap);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

} // namespace

// Needs a loaded show, as the optional is dereferenced without a check; rebuild returns before
// this point when there is none. State that must outlast the header, such as the expanded summary,
// lives in the controller.
QWidget *ShowDetailPage::buildHeader()
{
    const Show &show = *m_controller->show.value();
    const ViewTheme theme = ViewTheme::current();
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("show-detail-header"));
    auto *column = new QVBoxLayout(header);
    column->setContentsMargins(20, 8, 20, 8);
    column->setSpacing(0);

    auto *top = new QHBoxLayout;
    top->setSpacing(16);
    auto *cover = new ShowCover(show.coverUrl, 112, 24, false);
    cover->setObjectName(QStringLiteral("show-cover-header"));
    top->addWidget(cover, 0, Qt::AlignTop);
    auto *info = new QVBoxLayout;
    info->setSpacing(6);
    auto lookup = [this](const QString &word, QPointF at) { lookupInDetail(this, word, at); };
    auto *title = new DetailLookupText(
        show.title, TextStyles::font(TextStyles::Role::titleLarge, QFont::ExtraBold), lookup);
    title->setObjectName(QStringLiteral("show-title"));
    title->setTextColor(theme.scheme.onSurface);
    info->addWidget(title);
    if (!show.author.isEmpty()) {
        auto *author = new ClampedText(
            trKey(QStringLiteral("episodeDetail.byAuthor")).replace(QStringLiteral("@author"), show.author),
            TextStyles::font(TextStyles::Role::bodyMedium, QFont::DemiBold), theme.scheme.primary, 1);
        author->setObjectName(QStringLiteral("show-author"));
        author->setCursor(Qt::PointingHandCursor);
        // Copied for the tap handler, because the controller may have replaced its show by the
        // time of the tap and the reference would no longer fit.
        const QString name = show.author;
        author->setOnTap(
            [name] { (void)AppNav::pushInTab(QStringLiteral("/author"), AppNav::kDiscoverNav, name); });
        info->addWidget(author);
    }
    info->addSpacing(4);
    info->addWidget(buildChipRow());
    // Takes the height left over beside the 112 pixel cover, so title, author and chips stay
    // together at the top.
    info->addStretch(1);
    top->addLayout(info, 1);
    column->addLayout(top);

    // Asked for again at each rebuild, so a summary that is empty at first can still appear later.
    // The text and its toggle come together or not at all.
    const QString summary = m_controller->displaySummary();
    if (!summary.isEmpty()) {
        column->addSpacing(16);
        auto *text =
            new SummaryLookupText(summary, TextStyles::font(TextStyles::Role::bodyMedium), lookup, 2);
        // The toggle flips summaryExpanded in the controller, which queues a rebuild; the new text
        // and the new button label are then both made from that one value.
        text->setExpanded(m_controller->summaryExpanded.value());
        text->setTextColor(theme.onSurfaceVariant());
        text->setObjectName(QStringLiteral("show-summary"));
        column->addWidget(text);
        QPointer<ShowDetailController> c(m_controller);
        auto *toggle =
            new PillButton(std::nullopt,
                           trKey(m_controller->summaryExpanded.value() ? QStringLiteral("showDetail.collapse")
                                                                       : QStringLiteral("showDetail.expand")),
                           PillButton::Style::text, [c] {
                               if (c)
                                   c->toggleSummary();
                           });
        toggle->setObjectName(QStringLiteral("show-summary-toggle"));
        column->addWidget(toggle, 0, Qt::AlignLeft);
    }

    auto *net = qk::Registry::instance().tryFind<NetStateService>();
    // The notice needs three things at once: a show that may be unreachable, a network service,
    // and a restricted state at the time the header is built.
    if (show.mayBeUnreachable() && net && net->state.value() == NetState::restricted) {
        column->addSpacing(12);
        auto *notice = new QWidget;
        notice->setObjectName(QStringLiteral("show-network-notice"));
        // A plain child widget does not fill itself with its palette's Window colour unless this
        // is set, so the container colour below depends on it.
        notice->setAutoFillBackground(true);
        QPalette pal = notice->palette();
        pal.setColor(QPalette::Window, theme.scheme.errorContainer);
        notice->setPalette(pal);
        auto *row = new QHBoxLayout(notice);
        row->setContentsMargins(12, 10, 12, 10);
        auto *icon = new QLabel;
        // Drawn at the screen's pixel ratio so the icon stays sharp: at a ratio of 2 its 18 units
        // cover 36 pixels.
        icon->setPixmap(
            Glyphs::pixmap(MediaGlyph::wifiWarning, 18, theme.scheme.onErrorContainer, devicePixelRatioF()));
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(plainLabel(trKey(QStringLiteral("showDetail.networkRestricted")),
                                  TextStyles::font(TextStyles::Role::bodySmall),
                                  theme.scheme.onErrorContainer, true),
                       1);
        column->addWidget(notice);
    }

    column->addSpacing(20);
    auto *episodesRow = new QHBoxLayout;
    episodesRow->setSpacing(8);
    episodesRow->addWidget(new DiscoverSectionHeader(trKey(QStringLiteral("showDetail.episodes"))), 1);
    // Without episodes or without the playlist service the button is left out, and the sort button
    // stays alone beside the section title.
    if (!m_controller->episodes.value().isEmpty() &&
        qk::Registry::instance().require<TempPlaylistService>()) {
        QPointer<ShowDetailController> c(m_controller);
        auto *playAll = new PillButton(
            MediaGlyph::play, trKey(QStringLiteral("showDetail.playAll")), PillButton::Style::text, [c] {
                // The service, the show, the order and the episodes are read at the click, so what
                // plays follows the controller's current state and not the one in which this
                // header was built.
                auto *playlist = qk::Registry::instance().require<TempPlaylistService>();
                if (!c || !c->show.value() || !playlist)
                    return;
                const Show &s = *c->show.value();
                (void)playlist->enterAndPlay(c->displayEpisodes(), s.feedUrl, c->newestFirst.value(),
                                             s.coverUrl, c->showId, s.title);
            });
        playAll->setObjectName(QStringLiteral("show-play-all"));
        episodesRow->addWidget(playAll);
    }
    const bool newest = m_controller->newestFirst.value();
    QPointer<ShowDetailController> c(m_controller);
    // The arrow and the tooltip show the order in force. A click flips newestFirst, and the queued
    // rebuild then brings both the other arrow and the reordered rows.
    auto *sort = new PillButton(newest ? MediaGlyph::arrowDown : MediaGlyph::arrowUp, QString(),
                                PillButton::Style::text, [c] {
                                    if (c)
                                        c->toggleSortOrder();
                                });
    sort->setObjectName(QStringLiteral("show-sort"));
    sort->setToolTip(trKey(newest ? QStringLiteral("showDetail.sortNewestFirst")
                                  : QStringLiteral("showDetail.sortOldestFirst")));
    episodesRow->addWidget(sort);
    column->addLayout(episodesRow);
    column->addSpacing(4);
    header->setMinimumWidth(0);
    return header;
}

// Builds the level, follow, developer and takedown chips that apply at this moment, and needs a
// loaded show just as buildHeader does. A chip that does not apply is left out, not disabled.
QWidget *ShowDetailPage::buildChipRow()
{
    const Show &show = *m_controller->show.value();
    auto *chips = new QWidget;
    auto *row = new QHBoxLayout(chips);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (show.cefrLevel && !show.cefrLevel->isEmpty()) {
        // A PillButton with an empty handler serves as a label here, so it takes no focus and
        // keeps the arrow cursor. A level stored as "b1" is shown as "B1".
        auto *level = new PillButton(std::nullopt, show.cefrLevel->toUpper(), PillButton::Style::tonal, {});
        level->setObjectName(QStringLiteral("show-cefr-chip"));
        level->setFocusPolicy(Qt::NoFocus);
        level->setCursor(Qt::ArrowCursor);
        row->addWidget(level);
    }
    const bool faved = m_controller->faved.value();
    QPointer<ShowDetailController> c(m_controller);
    auto *follow = new PillButton(
        faved ? MediaGlyph::check : MediaGlyph::plus,
        trKey(faved ? QStringLiteral("showDetail.following") : QStringLiteral("showDetail.follow")),
        faved ? PillButton::Style::outlined : PillButton::Style::filled, [c] {
            if (c)
                (void)c->toggleFave();
        });
    follow->setObjectName(QStringLiteral("show-follow"));
    // Both faved and faveBusy queue a rebuild, so the button comes back disabled while the flag is
    // set and enabled, with its current face, once it is cleared.
    follow->setEnabledState(!m_controller->faveBusy.value());
    row->addWidget(follow);

    auto &registry = qk::Registry::instance();
    auto *takedowns = registry.tryFind<TakedownService>();
    auto *debug = registry.tryFind<PodcastDebugApi>();
    if (auto *dev = registry.tryFind<DevModeService>()) {
        QPointer<ShowDetailPage> self(this);
        // The dialog can stay open across a reload that replaces the show, so the id is copied.
        const QString id = show.id;
        // A saved language tag changes what the server answers for the show: it is loaded again.
        auto openTag = [self, id](ShowTagKind kind) {
            if (!self)
                return;
            const auto saved = showShowTagDialog(self, kind, id);
            // The future is captured by value in its own callback so that its result can be read
            // there. The page is checked again because it may close while the dialog is open; an
            // error or a false result ends quietly.
            saved.onFinished([self, saved, kind] {
                if (!self || saved.hasError() || !saved.result())
                    return;
                SnackbarOptions o;
                o.closePrevious = true;
                // The dai kind confirms at once and stops here, while the language kind goes on to
                // load the show again.
                if (kind == ShowTagKind::dai) {
                    showAppSnackbar(self, trKey(QStringLiteral("devMode.daiTag.saved")), o);
                    return;
                }
                const auto reload = self->m_controller->loadShow();
                // The message is about the tag, which is saved by now, so it waits for the reload
                // to end but does not look at how it ended.
                reload.onFinished([self, o] {
                    if (self)
                        showAppSnackbar(self, trKey(QStringLiteral("devMode.langTag.saved")), o);
                });
            });
        };
        if (dev->langTagEnabled.value()) {
            auto *lang =
                new PillButton(MediaGlyph::tag, trKey(QStringLiteral("devMode.langTag")),
                               PillButton::Style::outlined, [openTag] { openTag(ShowTagKind::language); });
            lang->setObjectName(QStringLiteral("show-lang-tag"));
            row->addWidget(lang);
        }
        if (dev->daiTagEnabled.value()) {
            auto *daiButton =
                new PillButton(MediaGlyph::waveform, trKey(QStringLiteral("devMode.daiTag")),
                               PillButton::Style::outlined, [openTag] { openTag(ShowTagKind::dai); });
            daiButton->setObjectName(QStringLiteral("show-dai-tag"));
            row->addWidget(daiButton);
        }
    }
    // Offered when the developer service and the debug api are registered and the takedown service
    // is in its managing state.
    if (registry.tryFind<DevModeService>() && takedowns && takedowns->managing() && debug) {
        // Captured by the click handler as the state that the button shows. When the takedown list
        // changes, the queued rebuild makes a new button with the matching action.
        const bool down = takedowns->isShowTakenDown(show.id);
        QPointer<ShowDetailPage> self(this);
        const QString id = show.id;
        auto *button = new PillButton(
            down ? MediaGlyph::undo : MediaGlyph::eyeSlash,
            trKey(down ? QStringLiteral("takedown.restore") : QStringLiteral("takedown.action")),
            PillButton::Style::outlined, [self, id, down] {
                // Looked up again at the click, so the handler holds no raw service pointer from
                // the time the header was built.
                auto *api = qk::Registry::instance().tryFind<PodcastDebugApi>();
                if (!self || !api)
                    return;
                const TakedownApi calls = takedownApiFor(*api);
                const TakedownUi ui = takedownUiFor(self, calls);
                if (down)
                    (void)restoreTakedown(calls, ui, TakedownKind::show, id, true);
                else
                    (void)takedownWithReason(ui, TakedownTarget{TakedownKind::show, id, {}, {}});
            });
        button->setObjectName(QStringLiteral("show-takedown"));
        row->addWidget(button);
    }
    // Keeps the chips at their natural width on the left.
    row->addStretch(1);
    return chips;
}

// Brings the list in line with the controller's episodes. If the episodes and the cover settings
// are as before, the rows stay and just their number is adjusted; otherwise the list gets new
// callbacks and builds its rows again.
void ShowDetailPage::rebuildRows()
{
    const auto &show = m_controller->show.value();
    if (!show)
        return;
    QList<RssEpisode> list = m_controller->displayEpisodes();
    // Filtered before counting, so hidden episodes take up no places: 120 episodes with 30
    // explicit ones and a visible count of 100 give 90 rows.
    if (minorModeOn())
        list.removeIf([](const RssEpisode &e) { return e.isExplicit; });
    const bool covers = m_controller->showEpisodeCovers();
    // Capped by the list: a visible count of 200 gives 200 rows for 250 episodes and 30 rows for
    // 30.
    const int count = int(std::clamp<qsizetype>(m_controller->visibleCount.value(), 0, list.size()));
    // Compared before the record is overwritten just below. The two cover values count because
    // they alter row heights: covers narrow the text and set a minimum height, and an empty cover
    // url removes the download button.
    const bool sameList =
        list == m_shown->episodes && covers == m_shown->covers && show->coverUrl == m_shown->coverUrl;
    m_shown->episodes = list;
    m_shown->covers = covers;
    m_shown->coverUrl = show->coverUrl;
    m_shown->count = count;
    // Comes before the early return because loading and error states can change while the episodes
    // do not. It reads m_shown, so it has to follow the assignments above.
    rebuildFooter();
    // The row count is checked too, so a list that has no rows yet is set up in full even when the
    // two lists compare equal.
    if (sameList && m_list->rowCount() > 0) {
        growRows();
        return;
    }
    // The record is made once in the constructor and filled in place afterwards, so this pointer
    // stays good for the life of the page and the callbacks see later values through it.
    auto *shown = m_shown.get();
    // Read at build time, so rows added later see the current count and theme.
    auto optionsFor = [shown](int index) {
        ShowEpisodeRow::Options o;
        o.showEpisodeCover = shown->covers;
        o.coverUrl = shown->coverUrl;
        // The last row has no divider: with a count of 100, index 99 gives 99 < 99, which is
        // false. After the count grows, the same row passes the test.
        o.showDivider = index < shown->count - 1;
        o.dividerColor = withOpacity(ViewTheme::current().divider(), 0.3);
        return o;
    };
    QPointer<ShowDetailController> c(m_controller);
    // The height callback and the row factory both go through optionsFor, so a row is measured
    // with the same options it is built with.
    m_list->setRows(
        count,
        [shown, optionsFor](int index, int width) {
            return ShowEpisodeRow::heightFor(shown->episodes[index], optionsFor(index), width);
        },
        [shown, optionsFor, c](int index) -> QWidget * {
            return new ShowEpisodeRow(c, shown->episodes[index], optionsFor(index));
        });
}

void ShowDetailPage::growRows()
{
    // Only the count changes: the list, its heights and the live rows stay.
    const int count =
        int(std::clamp<qsizetype>(m_controller->visibleCount.value(), 0, m_shown->episodes.size()));
    // The list's own row count is the reference here, since rebuildRows has already updated the
    // count in the record when it calls this method.
    const int old = m_list->rowCount();
    if (count == old)
        return;
    // Set before the list is told, because rows built during setRowCount read it for their
    // dividers. Going from 100 to 200 then refreshes row 99, which was last and is now followed by
    // row 100.
    m_shown->count = count;
    m_list->setRowCount(count);
    // The row that was last gains its divider.
    if (old > 0 && old < count)
        m_list->refreshRow(old - 1);
}

void ShowDetailPage::rebuildFooter()
{
    auto *footer = new QWidget;
    auto *column = new QVBoxLayout(footer);
    column->setContentsMargins(20, 0, 20, 0);
    // A state is shown for an empty list, so an error that comes while cached episodes are on show
    // leaves those in place without a message here. Loading is tested first, then the error, then
    // the plain empty text.
    if (m_shown->episodes.isEmpty()) {
        QWidget *state;
        if (m_controller->episodesLoading.value()) {
            state = new AppLoadingState;
        } else if (const auto &error = m_controller->episodesError.value()) {
            QPointer<ShowDetailController> c(m_controller);
            auto *retry = new PillButton(std::nullopt, trKey(QStringLiteral("showDetail.episodesRetry")),
                                         PillButton::Style::text, [c] {
                                             if (c)
                                                 (void)c->retryEpisodes();
                                         });
            retry->setObjectName(QStringLiteral("show-episodes-retry"));
            state = new AppEmptyState(*error, Glyphs::icon(MediaGlyph::wifiWarning, Qt::black), retry);
        } else {
            // Also reached in minor mode when the filter has removed all the episodes a show has.
            state = new AppEmptyState(trKey(QStringLiteral("showDetail.episodesEmpty")),
                                      Glyphs::icon(MediaGlyph::musicList, Qt::black));
        }
        state->setObjectName(QStringLiteral("show-episodes-state"));
        state->setMinimumHeight(220);
        column->addWidget(state);
    }
    // Room for the shell's floating bars.
    column->addSpacing(120);
    m_list->setFooter(footer);
}

// Scrolling does three jobs here: it closes open swipe actions, asks for more rows near the end,
// and decides whether the bar carries the title.
void ShowDetailPage::onScrolled(int offset)
{
    SlidableRow::closeAllIn(m_list->viewport());
    // More rows are asked for with less than 400 pixels to go, so they can be in place before the
    // end is reached. A rise of visibleCount then comes back to growRows through its listener.
    if (m_list->remainingBelow() < kLoadMoreWithin)
        m_controller->showMoreEpisodes();
    // An offset of exactly 72 still counts as not scrolled; 73 is the first that shows the title.
    m_scrolled.set(offset > kTitleOffset);
}

// The link needs just the show id, so sharing also works before the show has loaded, with the
// app's name standing in for the title. Without a link service nothing happens.
void ShowDetailPage::share()
{
    auto *links = qk::Registry::instance().tryFind<PodcastLinkService>();
    if (!links)
        return;
    const auto &show = m_controller->show.value();
    (void)showShareSheet(this, trKey(QStringLiteral("share.showDescription")),
                         links->buildShowLink(m_controller->showId),
                         show ? show->title : trKey(QStringLiteral("app.name")));
}

void ShowDetailPage::openMenu()
{
    auto *takedowns = qk::Registry::instance().tryFind<TakedownService>();
    const bool takenDown = takedowns && takedowns->isShowTakenDown(m_controller->showId);
    const bool minor = minorModeOn();
    QPointer<ShowDetailPage> self(this);
    // An action that is not offered stays an empty function: sharing is dropped for a show that is
    // taken down or when there is no link service, and feedback is dropped in minor mode.
    std::function<void()> onShare, onFeedback;
    if (!takenDown && qk::Registry::instance().tryFind<PodcastLinkService>())
        onShare = [self] {
            if (self)
                self->share();
        };
    if (!minor)
        onFeedback = [self] {
            if (!self)
                return;
            // Filled when the action is chosen, not when the menu opens, so a title that has
            // loaded in between is included.
            FeedbackArguments args;
            args.showId = self->m_controller->showId;
            if (const auto &show = self->m_controller->show.value())
                args.showTitle = show->title;
            (void)AppNav::pushModal(QStringLiteral("/feedback"), QVariant::fromValue(args));
        };
    // The button sits inside the bar and not directly in the page; findChild searches nested
    // children as well. If it is not found, the page itself is the anchor.
    QWidget *anchor = findChild<QWidget *>(QStringLiteral("show-detail-menu"));
    (void)showPageActionMenu(anchor ? anchor : this, onFeedback, onShare);
}
