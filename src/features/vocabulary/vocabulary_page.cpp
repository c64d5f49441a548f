/*
 * Builds the vocabulary tab: a sign-in invitation for guests, a dashboard of cards for signed-in
 * users, and the word list opened from it. The tab root swaps its body when the session or the
 * section changes. The dashboard and the list both read the shared vocabulary store; its
 * notifications queue a rebuild, which picks the loading, error, empty or content view and hands
 * over current values. A tap on a group goes the other way: it writes the filter into the store
 * and then opens the list, which reads it from there.
 */
#include "features/vocabulary/vocabulary_page.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/nav/sign_in_gate.h"
#include "features/vocabulary/vocab_controls.h"
#include "features/vocabulary/vocab_dashboard.h"
#include "features/vocabulary/vocab_glyph_view.h"
#include "features/vocabulary/vocab_row.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "services/api/podcast_vocab_api.h"
#include "services/auth/auth_controller.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/pull_to_refresh.h"
#include "widgets/settings_rows.h"
#include "widgets/shared_controls.h"
#include "widgets/slidable_row.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"
#include "widgets/virtual_row_list.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

using TextStyles::Role;

namespace {
// The list uses this for its row margins and again when it computes row heights, so both must go
// by the same value.
constexpr int kSide = 20;

QColor onSurface(const ViewTheme &t)
{
    return t.scheme.onSurface;
}

// Empties a layout but keeps the layout itself. Widgets are deleted at once, not later, so it must
// not run from a signal of a widget inside that layout.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        // For a nested layout the item and the layout are the same object, so it is deleted once,
        // after its own contents.
        if (QLayout *sub = item->layout()) {
            clearLayout(sub);
            delete sub;
        } else {
            // A spacer has no widget; deleting null does nothing, and the item itself goes next.
            delete item->widget();
            delete item;
        }
    }
}

// The sign-in invitation shown to guests.
QWidget *makeLoginGuide()
{
    // Created without a parent; the body layout that it is added to takes it over.
    auto *guide = new QWidget;
    guide->setObjectName(QStringLiteral("vocab-login-guide"));
    auto *v = new QVBoxLayout(guide);
    v->setContentsMargins(32, 24, 32, 24);
    v->setSpacing(14);
    v->addStretch();
    v->addWidget(makeVocabGlyphView(
                     VocabGlyph::book, 56, [] { return ViewTheme::current().tokens.accent; }, guide),
                 0, Qt::AlignHCenter);
    QLabel *text = vocabLabel(trKey(QStringLiteral("vocabulary.loginGuide")),
                              TextStyles::font(Role::bodyMedium), vocabSecondaryText, guide);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    v->addWidget(text);
    auto *button =
        new VocabPillButton(trKey(QStringLiteral("auth.entry.login")), VocabPillButton::Look::filled);
    button->setObjectName(QStringLiteral("vocab-login-button"));
    // The result is not needed here: the tab root listens to the session and replaces the guide
    // after a sign-in.
    QObject::connect(button, &QAbstractButton::clicked, guide, [] { (void)requireLogin(); });
    v->addWidget(button, 0, Qt::AlignHCenter);
    v->addStretch();
    return guide;
}

// Fixed identifiers, independent of the language; no group stands for the filter that shows all
// words.
QString filterKey(std::optional<VocabGroup> g)
{
    if (!g)
        return QStringLiteral("vocab-filter-all");
    switch (*g) {
    case VocabGroup::newWord:
        return QStringLiteral("vocab-filter-newWord");
    case VocabGroup::learning:
        return QStringLiteral("vocab-filter-learning");
    case VocabGroup::mastered:
        break;
    }
    return QStringLiteral("vocab-filter-mastered");
}

// Returns a translation key, not text; the caller translates it.
QString filterEmptyKey(std::optional<VocabGroup> g)
{
    if (!g)
        return QStringLiteral("vocabulary.group.empty");
    switch (*g) {
    case VocabGroup::newWord:
        return QStringLiteral("vocabulary.filter.emptyNew");
    case VocabGroup::learning:
        return QStringLiteral("vocabulary.filter.emptyLearning");
    case VocabGroup::mastered:
        break;
    }
    return QStringLiteral("vocabulary.filter.emptyMastered");
}

// The filter's empty hint: a box in the section colour with centred small text.
class FilterEmptyHint : public QLabel
{
public:
    explicit FilterEmptyHint(const QString &text, QWidget *parent = nullptr)
        : QLabel(text, parent)
    {
        setObjectName(QStringLiteral("vocab-filter-empty"));
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setFont(TextStyles::font(Role::bodySmall));
        setMinimumHeight(56);
        // Run once now and handed to followTheme, because a colour stored in the palette would
        // otherwise remain that of the old theme.
        auto apply = [this] {
            QPalette pal = palette();
            pal.setColor(QPalette::WindowText, vocabSecondaryText(ViewTheme::current()));
            setPalette(pal);
        };
        apply();
        followTheme(this, apply);
    }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(settingsSectionColor());
        p.drawRoundedRect(QRectF(rect()), 16, 16);
        // The painter must end before QLabel paints, since a widget can have one active painter at
        // a time. The box is drawn first so that the text lands on top of it.
        p.end();
        QLabel::paintEvent(e);
    }
};

// The book of the empty word list, drawn once; the empty state tints it.
QIcon emptyListIcon()
{
    QPixmap book(96, 96);
    // A new pixmap has undefined contents, so it is cleared before the glyph is drawn.
    book.fill(Qt::transparent);
    QPainter p(&book);
    p.setRenderHint(QPainter::Antialiasing);
    Glyphs::paint(p, VocabGlyph::book, QRectF(book.rect()), Qt::black);
    return QIcon(book);
}

} // namespace

// Closes the route that shows the page, wherever it sits in the stack. Navigators are searched
// from the nearest outward, and the routes of each from the top down. A null page, or one that no
// navigator shows, changes nothing.
void closeOwnRoute(QWidget *page)
{
    for (QWidget *w = page ? page->parentWidget() : nullptr; w; w = w->parentWidget()) {
        auto *nav = qobject_cast<qk::Navigator *>(w);
        if (!nav)
            continue;
        for (int i = nav->depth() - 1; i >= 0; --i) {
            qk::Route *route = nav->routeAt(i);
            QWidget *shown = route->page();
            // The route may show a wrapper around the page, so an ancestor counts as well.
            if (shown && (shown == page || shown->isAncestorOf(page))) {
                // The top route goes through maybePop; one covered by others is taken out
                // directly, which leaves the routes above it in place.
                if (route == nav->top())
                    (void)nav->maybePop();
                else
                    nav->removeRoute(route);
                return;
            }
        }
    }
}

// ---- Tab root ----

bool VocabularyPage::canBuild()
{
    // The dashboard builds the store on demand, and the store looks up this API, so it has to be
    // registered before the page is made.
    return qk::Registry::instance().isRegistered<PodcastVocabApi>();
}

VocabularyPage::VocabularyPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("vocabulary-page"));
    auto *column = new QWidget;
    auto *v = new QVBoxLayout(column);
    v->setContentsMargins(kSide, 16, kSide, 0);
    v->setSpacing(14);
    v->addWidget(vocabLabel(trKey(QStringLiteral("nav.vocabulary")),
                            TextStyles::font(Role::headlineSmall, QFont::ExtraBold), onSurface, column));
    QList<AppSegment<VocabularySection>> segments = {
        {VocabularySection::words, trKey(QStringLiteral("vocabulary.section.words")),
         QStringLiteral("vocab-section-words")},
        {VocabularySection::notes, trKey(QStringLiteral("vocabulary.section.notes")),
         QStringLiteral("vocab-section-notes")}};
    auto *sw = new AppSegmentedControl<VocabularySection>(
        segments, m_section, [this](VocabularySection s) { selectSection(s); }, true);
    sw->setObjectName(QStringLiteral("vocab-section"));
    // selectSection casts this pointer back to the same control type, so the two places must
    // change together.
    m_switch = sw;
    v->addWidget(sw);
    m_bodyHost = new QWidget(column);
    auto *bodyLayout = new QVBoxLayout(m_bodyHost);
    bodyLayout->setContentsMargins(-kSide + kSide, 0, 0, 0);
    v->addWidget(m_bodyHost, 1);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AdaptiveContentWidth(column, this));
    // Without a registered sign-in controller there is nothing to follow, and rebuildBody treats
    // the user as a guest.
    if (AuthController *auth = AuthController::to())
        m_sessionWatch = auth->session.listen(this, [this] { rebuildBody(); });
    followTheme(this);
    // Comes last because it adds to the layout of m_bodyHost, which must exist by then.
    rebuildBody();
}

void VocabularyPage::selectSection(VocabularySection section)
{
    if (section == m_section)
        return;
    // Stored before the next two calls: rebuildBody reads it, and a callback from setSelected
    // would stop at the comparison above.
    m_section = section;
    static_cast<AppSegmentedControl<VocabularySection> *>(m_switch)->setSelected(section);
    rebuildBody();
    (void)AppNav::clearTabPane();
}

// Chooses the body from the sign-in state and the section. The guide and the dashboard are kept if
// already shown; a notes body is made anew each time.
void VocabularyPage::rebuildBody()
{
    AuthController *auth = AuthController::to();
    const bool signedIn = auth && auth->isLoggedIn();
    QWidget *next = nullptr;
    if (!signedIn) {
        if (m_body && m_body->objectName() == QLatin1String("vocab-login-guide"))
            return;
        next = makeLoginGuide();
    } else {
        // When no notes section is registered, or it creates nothing, next stays null and the
        // dashboard is shown in its place.
        if (m_section == VocabularySection::notes)
            if (auto *notes = qk::Registry::instance().require<VocabularyNotesSection>())
                next = notes->create();
        if (!next) {
            // Keeping the existing view preserves its scroll position. A change of user needs no
            // new view, because the store empties and reloads its lists itself.
            if (qobject_cast<VocabDataView *>(m_body))
                return;
            next = new VocabDataView;
        }
    }
    // The old body is deleted before the new one enters the layout, so the two never share the
    // space.
    delete m_body;
    m_body = next;
    m_bodyHost->layout()->addWidget(next);
}

void VocabularyPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), settingsBackgroundColor());
}

// ---- Due card ----

DueCard::DueCard(int dueCount, qint64 streak, std::function<void()> onReview, QWidget *parent)
    : QWidget(parent)
    , m_onReview(std::move(onReview))
{
    setObjectName(QStringLiteral("vocab-due-card"));
    new QVBoxLayout(this);
    layout()->setContentsMargins(18, 16, 18, 18);
    layout()->setSpacing(10);
    followTheme(this);
    setData(dueCount, streak);
}

void DueCard::setData(int dueCount, qint64 streak)
{
    // The dashboard calls this on each of its rebuilds, so equal numbers return early and the
    // card's widgets survive.
    if (dueCount == m_due && streak == m_streak)
        return;
    m_due = dueCount;
    m_streak = streak;
    rebuild();
}

// Replaces all child widgets, since the two forms differ: with words due there is a count and a
// button, without any a seal and a hint. The outer layout from the constructor is kept and
// refilled.
void DueCard::rebuild()
{
    clearLayout(layout());
    // Ignores the theme it is given, because the text sits on the card's accent gradient and not
    // on the page colour.
    auto white = [](const ViewTheme &) { return vocabOnAccent(); };
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    if (m_due > 0) {
        header->addWidget(vocabLabel(trKey(QStringLiteral("vocabulary.due.title")),
                                     TextStyles::font(Role::titleSmall, QFont::DemiBold), white, this),
                          1);
    } else {
        header->addWidget(makeVocabGlyphView(
            VocabGlyph::sealCheck, 20, [] { return vocabOnAccent(); }, this));
        header->addWidget(vocabLabel(trKey(QStringLiteral("vocabulary.due.empty")),
                                     TextStyles::font(Role::titleSmall, QFont::DemiBold), white, this),
                          1);
    }
    // A streak of zero shows no chip at all.
    if (m_streak > 0) {
        auto *chip = new VocabTag(
            QString(), white, [](const ViewTheme &) { return withOpacity(vocabOnAccent(), 0.22); }, -1,
            TextStyles::font(Role::labelSmall, QFont::DemiBold), this);
        chip->setObjectName(QStringLiteral("vocab-streak-chip"));
        chip->setText(trParams(QStringLiteral("vocabulary.streak.chip"),
                               {{QStringLiteral("count"), QString::number(m_streak)}}));
        // The left margin makes room for the flame: it starts at 8 and is 13 wide, so it ends at
        // 21, which leaves 3 before the text at 24.
        chip->setContentsMargins(24, 4, 10, 4);
        auto *flame = makeVocabGlyphView(
            VocabGlyph::flame, 13, [] { return vocabOnAccent(); }, chip);
        // The flame is a child of the chip outside any layout, so it is placed by hand.
        flame->move(8, 5);
        header->addWidget(chip);
    }
    static_cast<QVBoxLayout *>(layout())->addLayout(header);
    if (m_due > 0) {
        auto *row = new QHBoxLayout;
        QLabel *count = vocabLabel(trParams(QStringLiteral("vocabulary.due.count"),
                                            {{QStringLiteral("count"), QString::number(m_due)}}),
                                   TextStyles::font(Role::headlineSmall, QFont::Bold), white, this);
        count->setObjectName(QStringLiteral("vocab-due-count"));
        // The stretch gives the count the spare width and pushes the button to the end of the row.
        row->addWidget(count, 1);
        auto *cta =
            new VocabPillButton(trKey(QStringLiteral("vocabulary.due.cta")), VocabPillButton::Look::onAccent);
        cta->setObjectName(QStringLiteral("vocab-due-cta"));
        cta->setHeight(40);
        connect(cta, &QAbstractButton::clicked, this, [this] {
            // The callback may be empty; a click then does nothing.
            if (m_onReview)
                m_onReview();
        });
        row->addWidget(cta);
        static_cast<QVBoxLayout *>(layout())->addLayout(row);
    } else {
        QLabel *hint = vocabLabel(
            trKey(QStringLiteral("vocabulary.due.emptyHint")), TextStyles::font(Role::bodySmall),
            [](const ViewTheme &) { return withOpacity(vocabOnAccent(), 0.85); }, this);
        hint->setWordWrap(true);
        layout()->addWidget(hint);
    }
}

void DueCard::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 20, 20);
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, t.tokens.accent);
    g.setColorAt(1, t.tokens.accentStrong);
    p.fillPath(card, g);
    // The corner mark is 104 wide and starts 92 from the right edge, so 12 of it lies beyond the
    // card, and 28 below the bottom. The clip also keeps it inside the rounded corner.
    p.setClipPath(card);
    // The large stacked-cards mark in the corner.
    Glyphs::paint(p, VocabGlyph::cards, QRectF(width() - 92, height() - 76, 104, 104),
                  withOpacity(vocabOnAccent(), 0.16));
}

// ---- Words dashboard ----

VocabDataView::VocabDataView(QWidget *parent)
    : QWidget(parent)
    , m_store(&VocabularyController::ensureRegistered())
{
    setObjectName(QStringLiteral("vocab-data-view"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_loading = new AppLoadingState;
    m_stack->addWidget(m_loading);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("vocab-dashboard-scroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Leaves the viewport unfilled so that the page's own background can show through.
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *v = new QVBoxLayout(content);
    v->setContentsMargins(0, 4, 0, shellContentBottomInset(this));
    v->setSpacing(14);
    const QDateTime now = QDateTime::currentDateTime();
    // The cards start with zeros and an empty activity; the rebuild at the end of the constructor
    // gives them the store's values.
    m_due = new DueCard(
        0, 0, [] { (void)AppNav::openReview(); }, content);
    m_overview = new VocabOverviewCard(
        0, 0, 0, [this](std::optional<VocabGroup> g) { openList(g); }, content);
    m_calendar = new VocabActivityCalendarCard(VocabActivity{}, now, content);
    m_schedule = new VocabReviewScheduleCard(QList<int>(7, 0), now, content);
    for (QWidget *w : {static_cast<QWidget *>(m_due), static_cast<QWidget *>(m_overview),
                       static_cast<QWidget *>(m_calendar), static_cast<QWidget *>(m_schedule)})
        v->addWidget(w);
    v->addStretch();
    m_scroll->setWidget(content);
    m_stack->addWidget(m_scroll);
    m_pull = new PullToRefresh(m_scroll, [this] { return refresh(); });

    VocabularyController &s = *m_store;
    // One load changes several of these in turn, so all of them lead to the same queued rebuild.
    for (qk::RxNotifier *n : {s.allWords.notifier(), s.newWords.notifier(), s.learningWords.notifier(),
                              s.masteredWords.notifier(), s.dueCount.notifier(), s.activity.notifier(),
                              s.loading.notifier(), s.errorText.notifier()})
        connect(n, &qk::RxNotifier::changed, this, &VocabDataView::scheduleRebuild);
    // The store may have been loaded before this view existed, in which case no notification would
    // come to fill the cards.
    rebuild();
}

qk::Future<void> VocabDataView::refresh()
{
    // If a load is already running, this future is finished from the start and the running load
    // brings the data.
    return m_store->load();
}

void VocabDataView::scheduleRebuild()
{
    // The queued flag lets a burst of changes end in one rebuild, which runs after the store has
    // finished setting its lists and not between two of them.
    runOnceLater(this, m_rebuildQueued, [this] { rebuild(); });
}

void VocabDataView::rebuild()
{
    VocabularyController &s = *m_store;
    // The loading view is for the first load of a session. On later ones loaded is already true,
    // so the cards stay visible while new data is on its way.
    if (!s.loaded && s.loading.value()) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    // An error takes over the view only when there are no words; otherwise the words from before
    // the failed load remain on screen.
    if (s.errorText.value() && s.totalCount() == 0) {
        // The error view is reused while its message is the same. Its retry calls load(), which
        // clears the error and raises the loading flag, so after a failed first load the next
        // rebuild shows the loading view.
        if (!m_error || static_cast<AppErrorState *>(m_error.data())->message() != *s.errorText.value()) {
            delete m_error;
            m_error = new AppErrorState(*s.errorText.value(), [this] { (void)m_store->load(); });
            m_error->setObjectName(QStringLiteral("vocab-error"));
            m_stack->addWidget(m_error);
        }
        m_stack->setCurrentWidget(m_error);
        return;
    }
    // One moment serves both cards below, so they agree on today's date even around midnight.
    const QDateTime now = QDateTime::currentDateTime();
    m_due->setData(s.dueCount.value(), s.activity.value().currentStreak);
    m_overview->setCounts(int(s.newWords.value().size()), int(s.learningWords.value().size()),
                          int(s.masteredWords.value().size()));
    m_calendar->setActivity(s.activity.value(), now);
    m_schedule->setCounts(s.upcomingDueCounts(now), now);
    m_stack->setCurrentWidget(m_scroll);
}

void VocabDataView::openList(std::optional<VocabGroup> group)
{
    // The filter is set before the page is pushed, because the list reads it in its first rebuild.
    m_store->listFilter.set(group);
    (void)AppNav::pushInTab(QStringLiteral("/vocab-list"), AppNav::kVocabularyNav, {}, true);
}

// ---- Word list ----

VocabListPage::VocabListPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("vocab-list-page"));
    auto *column = new QWidget;
    auto *v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto *back = new PageBackBar(nullptr, std::nullopt, false, column);
    // The page may sit below other routes or inside a wrapper, so it closes the route that holds
    // it and not simply the top one.
    connect(back, &PageBackBar::backRequested, this, [this] { closeOwnRoute(this); });
    m_backBar = back;
    v->addWidget(back);
    m_title = vocabLabel(trKey(QStringLiteral("vocabulary.listEntry")),
                         TextStyles::font(Role::headlineSmall, QFont::ExtraBold), onSurface, column);
    m_title->setContentsMargins(kSide, 4, kSide, 8);
    v->addWidget(m_title);
    auto *stackHost = new QWidget(column);
    m_stack = new QStackedLayout(stackHost);
    m_empty = new AppEmptyState(trKey(QStringLiteral("vocabulary.placeholder")), emptyListIcon());
    m_empty->setObjectName(QStringLiteral("vocab-list-empty"));
    // The first widget added becomes the current one, so the stack starts with the empty state
    // until rebuild chooses.
    m_stack->addWidget(m_empty);
    m_list = new VirtualRowList;
    m_list->setObjectName(QStringLiteral("vocab-list"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->viewport()->setAutoFillBackground(false);
    m_stack->addWidget(m_list);
    v->addWidget(stackHost, 1);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AdaptiveContentWidth(column, this));
    followTheme(this);

    // Looks the store up without creating it. The loading flag and error text are not followed,
    // since this page shows neither.
    if (auto *s = qk::Registry::instance().tryFind<VocabularyController>()) {
        for (qk::RxNotifier *n : {s->allWords.notifier(), s->newWords.notifier(), s->learningWords.notifier(),
                                  s->masteredWords.notifier(), s->listFilter.notifier()})
            connect(n, &qk::RxNotifier::changed, this, &VocabListPage::scheduleRebuild);
    }
    // A row that was swiped open is closed as soon as the list scrolls.
    connect(m_list, &VirtualRowList::scrolled, this, [this] { SlidableRow::closeAllIn(m_list); });
    m_pull = new PullToRefresh(m_list, [] {
        // The store is looked up at each pull; without one, a finished future stands in for the
        // load.
        auto *store = qk::Registry::instance().tryFind<VocabularyController>();
        return store ? store->load() : qk::Future<void>::ready();
    });
    rebuild();
}

void VocabListPage::resizeEvent(QResizeEvent *)
{
    const bool wide = AdaptiveLayoutContext::isWideLayout(this);
    // The wide layout has no back bar, so the title's top margin grows from 4 to 16 to take over
    // the space.
    m_backBar->setVisible(!wide);
    m_title->setContentsMargins(kSide, wide ? 16 : 4, kSide, 8);
}

void VocabListPage::scheduleRebuild()
{
    runOnceLater(this, m_rebuildQueued, [this] { rebuild(); });
}

void VocabListPage::rebuild()
{
    auto *s = qk::Registry::instance().tryFind<VocabularyController>();
    if (!s) {
        // Without a store there is nothing to list, not even an empty state, so the current view
        // is hidden.
        m_stack->currentWidget()->hide();
        return;
    }
    // Tests the total and not the filtered group, so that an empty group still shows the filter
    // control and the user can switch away from it.
    if (s->totalCount() == 0) {
        m_stack->setCurrentWidget(m_empty);
        return;
    }
    m_stack->setCurrentWidget(m_list);
    const std::optional<VocabGroup> filter = s->listFilter.value();
    // The header: the filter control, a gap of 14 and, for an empty group, its hint.
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("vocab-filter-section"));
    auto *hv = new QVBoxLayout(header);
    hv->setContentsMargins(kSide, 4, kSide, 14);
    hv->setSpacing(14);
    auto label = [](const QString &key, qsizetype count) -> QString {
        return trKey(key) + u' ' + QString::number(count);
    };
    QList<AppSegment<std::optional<VocabGroup>>> segments = {
        {std::nullopt, label(QStringLiteral("vocabulary.filter.all"), s->totalCount()),
         filterKey(std::nullopt)},
        {VocabGroup::newWord, label(QStringLiteral("vocabulary.group.new"), s->newWords.value().size()),
         filterKey(VocabGroup::newWord)},
        {VocabGroup::learning,
         label(QStringLiteral("vocabulary.group.learning"), s->learningWords.value().size()),
         filterKey(VocabGroup::learning)},
        {VocabGroup::mastered,
         label(QStringLiteral("vocabulary.group.mastered"), s->masteredWords.value().size()),
         filterKey(VocabGroup::mastered)}};
    // Choosing a segment just writes the filter into the store. The store's notification then
    // queues the rebuild that swaps the rows, so a filter set elsewhere takes the same path.
    auto *tabs = new AppSegmentedControl<std::optional<VocabGroup>>(
        segments, filter, [s](std::optional<VocabGroup> g) { s->listFilter.set(g); }, true);
    tabs->setObjectName(QStringLiteral("vocab-filter-tabs"));
    hv->addWidget(tabs);
    // Must be set before setRows: the callbacks given there look up their words in this list by
    // index. As a member it stays unchanged until the next rebuild, even if the store's lists
    // change first.
    m_shown = s->wordsFor(filter).value();
    if (m_shown.isEmpty())
        hv->addWidget(new FilterEmptyHint(trKey(filterEmptyKey(filter))));
    else
        hv->setContentsMargins(kSide, 4, kSide, 0);
    auto *footer = new QWidget;
    // Leaves free space below the last row, as tall as the shell's inset at the bottom.
    footer->setFixedHeight(shellContentBottomInset(this));
    m_list->setHeader(header);
    m_list->setFooter(footer);
    QPointer<VocabListPage> self(this);
    // Heights are computed from the word and the width, without building the row. At a list width
    // of 400 the card is 360 wide, as each side gives up 20, matching the margins set on the row
    // below.
    m_list->setRows(
        int(m_shown.size()),
        [this](int index, int width) { return VocabRow::heightFor(*m_shown[index], width - 2 * kSide); },
        [this, s](int index) -> QWidget * {
            // Held by value in the callbacks, so a tap or a delete still refers to this word after
            // m_shown has been replaced.
            const VocabItemPtr item = m_shown[index];
            // In a list of one word, index 0 is both first and last, so the row rounds all its
            // corners. Delete only sends the request; once it succeeds, the store's lists change
            // and a rebuild removes the row.
            auto *row = new VocabRow(
                item, index == 0, index == m_shown.size() - 1, [s, item] { (void)s->deleteWord(item); },
                [this, item] { openDetail(item); });
            row->setContentsMargins(kSide, 0, kSide, 0);
            return row;
        },
        // Words are immutable values: a word still shown after a delete or a refilter is the same one.
        [this](int index) { return quintptr(m_shown[index].get()); });
}

// Passes on the id alone and not the shared object, which a later load replaces with a new one.
void VocabListPage::openDetail(const VocabItemPtr &item)
{
    (void)AppNav::pushVocabDetail(item->id);
}

void VocabListPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The list's viewport is not filled, so this colour is the background behind the rows.
    p.fillRect(rect(), settingsBackgroundColor());
}
