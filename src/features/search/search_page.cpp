/*
 * Builds a tab's show search: a query field bound to the tab's controller, and a body drawn from
 * that controller's state. Typed text goes from the line edit through the bar to the controller,
 * whose notifiers queue a rebuild that picks recent searches, an error, a loading state, results
 * or an empty state. Clicking a result resolves its show id asynchronously, then pushes the show
 * in the same tab. Page and compact field get one shared controller from the registry by the tab's
 * tag; the page removes it on leaving, so callbacks check guarded pointers first.
 */
#include "features/search/search_page.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/discover/discover_page.h"
#include "features/discover/discover_page_support.h"
#include "features/discover/discover_shared_views.h"
#include "features/search/podcast_search_controller.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "platform/scheduler.h"
#include "services/api/podcast_api.h"
#include "services/search/search_history_service.h"
#include "widgets/app_snackbar.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/plain_tool_tip.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Returns a button without a parent; the layout it is added to gives it one. The tip doubles as
// the accessible name, since an icon alone gives a screen reader nothing to read.
QToolButton *iconButton(AppIcons::Glyph glyph, int size, const QString &key, const QString &tip)
{
    auto *b = new QToolButton;
    b->setObjectName(key);
    setPlainToolTip(b, tip);
    b->setAccessibleName(tip);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoRaise(true);
    b->setIconSize(QSize(size, size));
    // The glyph is rendered in the theme's colour at the button's pixel ratio, so a theme change
    // needs a new pixmap, not just a new style sheet.
    auto restyle = [b, glyph, size] {
        const ViewTheme theme = ViewTheme::current();
        b->setIcon(QIcon(Glyphs::pixmap(glyph, size, theme.onSurfaceVariant(), b->devicePixelRatioF())));
        b->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 14px; padding: 4px; }"
                                        "QToolButton:hover, QToolButton:focus { background: %1; }")
                             .arg(withOpacity(theme.scheme.onSurface, 0.08).name(QColor::HexArgb)));
    };
    restyle();
    followTheme(b, restyle);
    return b;
}

// A recent search as a pill.
class RecentChip : public QAbstractButton
{
public:
    explicit RecentChip(const QString &text)
    {
        setText(text);
        setObjectName(QStringLiteral("search-recent-chip"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setFont(TextStyles::font(TextStyles::Role::bodyMedium));
        followTheme(this);
    }
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        // The 30 covers the 14 of padding that paintEvent leaves on both sides plus 2 spare, so
        // text at its natural width is not elided. Text 80 wide gives a chip 110 wide, with 82
        // left for the text.
        return {fm.horizontalAdvance(text()) + 30, fm.height() + 14};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ViewTheme theme = ViewTheme::current();
        // Half a pixel in on each side, so that the 1 wide outline stays inside the widget instead
        // of being cut at its edge. A chip 32 high gets a box of 31 and a radius of 15.5, which
        // makes the ends half circles.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double r = box.height() / 2;
        QColor fill = theme.tokens.surface;
        if (underMouse() || hasFocus())
            fill = blendOver(fill, theme.scheme.onSurface, hasFocus() ? 0.1 : 0.06);
        p.setPen(QPen(withOpacity(theme.divider(), 0.5), 1));
        p.setBrush(fill);
        p.drawRoundedRect(box, r, r);
        p.setPen(theme.scheme.onSurface);
        p.drawText(rect().adjusted(14, 0, -14, 0), Qt::AlignCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, width() - 28));
    }
};

// Chips that wrap, 8 apart both ways.
class ChipFlow : public QWidget
{
public:
    void addChip(QWidget *chip)
    {
        chip->setParent(this);
        m_chips << chip;
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return place(w, false); }
    QSize sizeHint() const override { return {300, heightForWidth(300)}; }

protected:
    void resizeEvent(QResizeEvent *) override { place(width(), true); }

private:
    // Walks the chips once and returns the height they need, moving them only when apply is set,
    // so that heightForWidth and resizeEvent cannot disagree. At width 300, chips 120, 150 and 90
    // wide and 30 high go to x 0, x 128 and, as 286 + 90 passes 300, to a second row at y 38; the
    // result is 68. Without chips it is 0.
    int place(int width, bool apply) const
    {
        int x = 0, y = 0, rowH = 0;
        for (QWidget *c : m_chips) {
            const QSize s = c->sizeHint();
            // The x > 0 test keeps a chip wider than the whole row from wrapping off an empty row.
            // It stays at x 0 and its width is cut to the row's, where its text is elided.
            if (x > 0 && x + s.width() > width) {
                x = 0;
                y += rowH + 8;
                rowH = 0;
            }
            if (apply)
                c->setGeometry(x, y, std::min(s.width(), width), s.height());
            x += s.width() + 8;
            rowH = std::max(rowH, s.height());
        }
        return y + rowH;
    }
    QList<QWidget *> m_chips;
};

// Keeps a progress ring at the right end of its row.
class RingPlacer : public QObject
{
public:
    // The ring is the parent, so the filter is deleted with it and never places a ring that is
    // gone.
    explicit RingPlacer(QWidget *ring)
        : QObject(ring)
        , m_ring(ring)
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            auto *row = static_cast<QWidget *>(watched);
            // The ring lies outside the row's layout, so it must be placed again whenever the
            // row's size changes. In a row 300 by 60 it goes to x 282, y 21.
            m_ring->setGeometry(row->width() - 18, (row->height() - 18) / 2, 18, 18);
            // Siblings added later would otherwise be painted over the ring.
            m_ring->raise();
        }
        // False lets the row handle its own resize as usual.
        return false;
    }

private:
    QWidget *m_ring;
};

QWidget *inScroll(QWidget *content, const QString &key)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(key);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the content fills its background, so the page's own background
    // shows through.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    return scroll;
}

} // namespace

// ---- SearchLineEdit ----

SearchLineEdit::SearchLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
    // Covers changes made by typing, by clear() and by an input method's commit. The flag tells
    // inputMethodEvent that this change has already been reported.
    connect(this, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_changedInEvent = true;
        if (onChanged)
            onChanged(text, m_composing);
    });
}

void SearchLineEdit::inputMethodEvent(QInputMethodEvent *event)
{
    const bool wasComposing = m_composing;
    // Must be set before the base class handles the event: a commit raises textChanged inside that
    // call, and the handler passes m_composing on. Set later, committed text would be reported as
    // still composing.
    m_composing = !event->preeditString().isEmpty();
    m_changedInEvent = false;
    QLineEdit::inputMethodEvent(event);
    // Pre-edit text alone raises no textChanged, so it is reported here. With "ab" in the field, a
    // pre-edit "n" reports "ab" as composing; a commit of "n" reports "abn" once through
    // textChanged; a cancelled composition reports "ab" once more as not composing.
    if (m_composing && !m_changedInEvent) {
        if (onChanged)
            onChanged(text(), true);
    } else if (wasComposing && !m_composing && !m_changedInEvent) {
        // A commit that left the text as it was raises no change: report it once more.
        if (onChanged)
            onChanged(text(), false);
    }
}

// ---- SearchFieldBar ----

SearchFieldBar::SearchFieldBar(SearchFieldController *controller, QObject *controllerObject,
                               const std::optional<QString> &placeholder, std::function<void()> onClose,
                               bool autofocus, bool bare, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_controllerObject(controllerObject)
    , m_edit(new SearchLineEdit)
    , m_autofocus(autofocus)
{
    setObjectName(QStringLiteral("search-field-bar"));
    m_edit->setObjectName(QStringLiteral("search-field"));
    m_edit->setFrame(false);
    m_edit->setPlaceholderText(placeholder.value_or(trKey(QStringLiteral("search.placeholder"))));
    // Set before onChanged is assigned, so that filling in the existing query does not reach the
    // controller as a user's change.
    m_edit->setText(controller ? controller->query() : QString());
    // Chrome: the user's text scale is capped here.
    m_edit->setFont(chromeFont(TextStyles::font(TextStyles::Role::bodyLarge), 16));
    m_edit->setAttribute(Qt::WA_InputMethodEnabled);
    m_edit->onChanged = [this](const QString &text, bool composing) {
        // m_controller is a plain pointer to an interface that is not a QObject.
        // m_controllerObject guards the same object and turns null when it is destroyed, so it is
        // tested before the plain pointer is used.
        if (m_controllerObject && m_controller)
            m_controller->onQueryChanged(text, composing);
        updateClear();
    };
    connect(m_edit, &QLineEdit::returnPressed, this, [this] {
        if (m_controllerObject && m_controller)
            m_controller->submit();
    });
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("search-field-icon"));
    auto *clear = iconButton(AppIcons::Glyph::close, 18, QStringLiteral("search-clear"), tr("Delete"));
    m_clear = clear;
    connect(clear, &QToolButton::clicked, this, [this] {
        // If the field held text, this already reports an empty query through onChanged;
        // clearQuery then follows as the explicit clear.
        m_edit->clear();
        if (m_controllerObject && m_controller)
            m_controller->clearQuery();
        updateClear();
    });
    auto restyle = [this, icon] {
        const ViewTheme theme = ViewTheme::current();
        icon->setPixmap(
            Glyphs::pixmap(AppIcons::Glyph::search, 20, theme.onSurfaceVariant(), devicePixelRatioF()));
        QPalette pal = m_edit->palette();
        pal.setColor(QPalette::Text, theme.scheme.onSurface);
        pal.setColor(QPalette::PlaceholderText, theme.onSurfaceVariant());
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::Highlight, withOpacity(theme.tokens.accent, 0.35));
        m_edit->setPalette(pal);
        m_edit->setStyleSheet(
            QStringLiteral("QLineEdit { background: transparent; selection-background-color: %1; }")
                .arg(withOpacity(theme.tokens.accent, 0.35).name(QColor::HexArgb)));
    };
    restyle();
    followTheme(this, restyle);
    auto *inner = new QWidget;
    auto *innerRow = new QHBoxLayout(inner);
    innerRow->setContentsMargins(bare ? 4 : 16, 0, 8, 0);
    innerRow->setSpacing(8);
    innerRow->addWidget(icon);
    innerRow->addWidget(m_edit, 1);
    innerRow->addWidget(clear);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    if (bare) {
        // A bare bar gets no close button, so onClose is not used here.
        row->addWidget(inner, 1);
    } else {
        auto *glass = new GlassSurface(inner, 24);
        glass->setObjectName(QStringLiteral("search-field-glass"));
        glass->setFixedHeight(48);
        row->addWidget(glass, 1);
        auto *close =
            new CircleNavButton(Glyphs::icon(AppIcons::Glyph::close), std::move(onClose), tr("Close"));
        close->setObjectName(QStringLiteral("search-close"));
        auto *closeGlass = new GlassSurface(close, 24);
        closeGlass->setFixedSize(48, 48);
        row->addWidget(closeGlass);
    }
    // Brings in query changes that did not start in this field, such as those made through another
    // field on the same controller.
    if (controller && controllerObject)
        controller->query.listen(this, [this] { syncFromController(); });
    updateClear();
}

SearchFieldBar::~SearchFieldBar() = default;

void SearchFieldBar::showEvent(QShowEvent *)
{
    if (m_autofocus)
        m_edit->setFocus(Qt::OtherFocusReason);
}

// Selecting the whole text lets the next key typed replace the old query.
void SearchFieldBar::refocusAndSelectAll()
{
    m_edit->setFocus(Qt::ShortcutFocusReason);
    m_edit->selectAll();
}

void SearchFieldBar::syncFromController()
{
    if (!m_controllerObject || !m_controller)
        return;
    const QString wanted = m_controller->query();
    // Typing in this field changes the query to the text already shown. Returning here leaves the
    // cursor where the user has it instead of moving it to the end.
    if (wanted == m_edit->text())
        return;
    // Without the block, setText would send the controller's own query back to it as a new change.
    // The block also silences onChanged, hence the separate updateClear call below.
    const QSignalBlocker block(m_edit);
    m_edit->setText(wanted);
    m_edit->setCursorPosition(int(wanted.size()));
    updateClear();
}

void SearchFieldBar::updateClear()
{
    // Judged by the controller's query, not the field's text, so callers update the controller
    // first. With the controller gone, the button is hidden.
    const bool any = m_controllerObject && m_controller && !m_controller->query().isEmpty();
    m_clear->setVisible(any);
}

// ---- SearchPage ----

QString SearchPage::tagFor(int navId)
{
    // Registration and removal both build the tag here, so they must keep using the same form: tab
    // 2 gives "search-2".
    return QStringLiteral("search-%1").arg(navId);
}

PodcastSearchController *SearchPage::controllerFor(int navId)
{
    auto &registry = qk::Registry::instance();
    // The factory runs only when the tag has no controller yet, so whichever of page and compact
    // field comes first creates it and the other shares its query and results.
    return registry.putIfAbsent<PodcastSearchController>(
        [&registry] { return std::make_unique<PodcastSearchController>(registry.tryFind<PodcastApi>()); },
        tagFor(navId));
}

QWidget *SearchPage::makeCompactField(int navId)
{
    PodcastSearchController *controller = controllerFor(navId);
    // The controller is passed twice: as the interface the bar drives, and as the QObject whose
    // lifetime it watches.
    return new SearchFieldBar(controller, controller, std::nullopt, {}, true, true);
}

SearchPage::SearchPage(int navId, QWidget *parent)
    : SearchPageFrame(parent)
    , m_navId(navId)
    , m_controller(controllerFor(navId))
{
    setObjectName(QStringLiteral("search-page"));
    m_bar = new SearchFieldBar(
        m_controller, m_controller, std::nullopt,
        [this] { DiscoverPageSupport::popEnclosingNavigator(this); }, true);
    setUpFrame(m_bar);

    auto *c = m_controller.data();
    // One search may change several of these in a row; scheduleRebuild merges them into a single
    // rebuild.
    for (auto *n : {c->query.notifier(), c->results.notifier(), c->loading.notifier(), c->error.notifier(),
                    c->searched.notifier(), c->resolvingCollectionId.notifier()})
        connect(n, &qk::RxNotifier::changed, this, &SearchPage::scheduleRebuild);
    if (auto *history = SearchHistoryService::to())
        history->revision.listen(this, [this] { scheduleRebuild(); });
    AppTranslator::instance().locale.listen(this, [this] { scheduleRebuild(); });
    followMinorMode(this, [this] { scheduleRebuild(); });
    followTheme(this, [this] { scheduleRebuild(); });
    // Runs directly, so the page has content from the start. It must come after setUpFrame, which
    // creates the body that the content goes into.
    rebuild();
}

// The compact field may outlive the page. Its guarded pointer then stops it from calling a
// destroyed controller, and the next controllerFor for this tab makes a fresh one.
SearchPage::~SearchPage()
{
    // Leaving the page forgets its query and results; the history stays.
    qk::Registry::instance().remove<PodcastSearchController>(tagFor(m_navId));
}

QWidget *SearchPage::buildRecent()
{
    const QStringList recent = m_controller->recentQueries();
    if (recent.isEmpty()) {
        auto *hint =
            new AppEmptyState(trKey(QStringLiteral("search.hint")), Glyphs::icon(AppIcons::Glyph::search));
        hint->setObjectName(QStringLiteral("search-hint"));
        return hint;
    }
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 8, 20, isWide() ? 24 : shellContentBottomInset(this));
    column->setSpacing(12);
    auto *header = new QHBoxLayout;
    auto *title = new QLabel(trKey(QStringLiteral("search.recent")));
    title->setObjectName(QStringLiteral("search-recent-title"));
    title->setFont(TextStyles::font(TextStyles::Role::titleMedium, QFont::DemiBold));
    QPalette pal = title->palette();
    pal.setColor(QPalette::WindowText, ViewTheme::current().scheme.onSurface);
    title->setPalette(pal);
    header->addWidget(title, 1);
    auto *clear = iconButton(AppIcons::Glyph::close, 16, QStringLiteral("search-history-clear"),
                             trKey(QStringLiteral("search.recent.clear")));
    // A guarded copy, because a click can arrive after the registry has let the controller go.
    QPointer<PodcastSearchController> controller = m_controller;
    connect(clear, &QToolButton::clicked, this, [controller] {
        if (controller)
            controller->clearHistory();
    });
    header->addWidget(clear);
    column->addLayout(header);
    auto *flow = new ChipFlow;
    flow->setObjectName(QStringLiteral("search-recent"));
    for (const QString &entry : recent) {
        auto *chip = new RecentChip(entry);
        connect(chip, &QAbstractButton::clicked, this, [controller, entry] {
            if (controller)
                controller->searchRecent(entry);
        });
        flow->addChip(chip);
    }
    column->addWidget(flow);
    column->addStretch();
    return inScroll(content, QStringLiteral("search-recent-scroll"));
}

QWidget *SearchPage::buildResults(const QList<SearchShowItem> &items)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, isWide() ? 24 : shellContentBottomInset(this));
    QPointer<SearchPage> self(this);
    QList<ShowRowCard::Row> rows;
    for (const SearchShowItem &item : items)
        rows << ShowRowCard::Row{
            QStringLiteral("search-result-") +
                (item.showId.isEmpty() ? QString::number(item.collectionId.value_or(0)) : item.showId),
            item.title,
            item.author,
            item.coverUrl,
            item.cefrLevel,
            [self, item] {
                if (self)
                    self->openShow(item);
            }};
    auto *card = new ShowRowCard(rows);
    card->setObjectName(QStringLiteral("search-results"));
    // The row being opened shows a progress ring at its right end, 16 from the card's edge.
    const auto resolving = m_controller->resolvingCollectionId();
    // Rows were built from items in order, so index i names the same show in both lists. The loop
    // is skipped when nothing is being resolved, so a show without a collection id never matches
    // an empty resolving id.
    for (qsizetype i = 0; resolving && i < items.size(); ++i)
        if (items[i].collectionId == resolving) {
            auto *ring = new AppSpinner(18, 2, card->rows()[i]);
            ring->setObjectName(QStringLiteral("search-resolving"));
            card->rows()[i]->installEventFilter(new RingPlacer(ring));
        }
    column->addWidget(card);
    column->addStretch();
    return inScroll(content, QStringLiteral("search-results-scroll"));
}

void SearchPage::rebuild()
{
    if (!m_controller)
        return;
    PodcastSearchController &c = *m_controller;
    // Filtering happens on a copy at display time, so switching minor mode needs only a rebuild,
    // not a new search.
    const bool minor = discoverMinorModeEnabled();
    QList<SearchShowItem> visible;
    for (const SearchShowItem &item : c.results())
        if (!minor || item.explicitness != QStringLiteral("explicit"))
            visible << item;
    QWidget *next = nullptr;
    // The order of the cases matters. A blank query, spaces included, wins over any leftover error
    // or results, and an error wins over old results.
    if (c.query().trimmed().isEmpty()) {
        next = buildRecent();
    } else if (c.error()) {
        QPointer<PodcastSearchController> controller = m_controller;
        auto *error = new AppErrorState(*c.error(), [controller] {
            if (controller)
                controller->retry();
        });
        error->setObjectName(QStringLiteral("search-error"));
        // Loading shows only when there is nothing to list: with three earlier shows visible, they
        // stay on screen while the next search runs.
        next = error;
    } else if (c.loading() && visible.isEmpty()) {
        next = new AppLoadingState;
    } else if (!visible.isEmpty()) {
        // If all results were filtered out in minor mode, visible is empty and a finished search
        // falls through to the empty state.
        next = buildResults(visible);
    } else if (c.searched()) {
        auto *empty =
            new AppEmptyState(trKey(QStringLiteral("search.empty")), Glyphs::icon(AppIcons::Glyph::search));
        empty->setObjectName(QStringLiteral("search-empty"));
        next = empty;
    } else {
        // A query is typed but no search has run yet, so the body stays blank rather than claiming
        // that nothing was found.
        next = new QWidget;
    }
    showInBody(next);
}

void SearchPage::openShow(const SearchShowItem &item)
{
    if (!m_controller)
        return;
    const qk::Future<std::optional<QString>> resolved = m_controller->resolveShowId(item);
    QPointer<SearchPage> self(this);
    // The answer may come after the page has closed, so the page is reached only through self.
    resolved.onFinished([self, resolved] {
        if (!self)
            return;
        // The error is checked before result() is read. An answer without an id opens nothing and
        // leaves the history as it was.
        if (resolved.hasError()) {
            showAppSnackbar(self, trKey(QStringLiteral("search.openFailed")));
            return;
        }
        const std::optional<QString> showId = resolved.result();
        if (!showId || !self->m_controller)
            return;
        // The query is remembered only once a show id is known, just before its page opens.
        self->m_controller->rememberCurrentQuery();
        (void)AppNav::pushInTab(QStringLiteral("/show"), self->m_navId, *showId);
    });
}
