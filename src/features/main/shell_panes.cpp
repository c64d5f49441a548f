#include "features/main/shell_panes.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/discover/discover_controller.h"
#include "features/discover/followed_shows_page.h"
#include "features/main/shell_bars.h"
#include "services/auth/auth_controller.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/interaction_states.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/overlay_route.h"
#include "widgets/settings_rows.h"
#include "widgets/shared_controls.h"
#include "widgets/view_theme.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
// The shell, its placeholder and the settings pages share one background.
QColor shellBackground()
{
    return ViewTheme::current().tokens.pageBackground;
}

// Sets both text roles, since labels draw with WindowText and buttons with ButtonText. The palette
// is copied, changed and set again, so the widget's other colours stay as they were.
void setTextColor(QWidget *w, const QColor &c)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    pal.setColor(QPalette::ButtonText, c);
    w->setPalette(pal);
}
} // namespace

// ---- WideDetailPlaceholder ----

WideDetailPlaceholder::WideDetailPlaceholder(QWidget *parent)
    : QWidget(parent)
    , m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("wide-detail-placeholder"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    m_label->setText(trKey(QStringLiteral("wideShell.placeholder")));
    followTheme(this, [this] { setTextColor(m_label, ViewTheme::current().onSurfaceVariant()); });
    // Colours the label for the theme in force now; the callback above is there for later changes.
    setTextColor(m_label, ViewTheme::current().onSurfaceVariant());
}

void WideDetailPlaceholder::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.fillRect(rect(), shellBackground());
    // Glyph (48), gap (12) and text are centred as one block, and resizeEvent() places the label
    // by the same sums. With a height of 600 and a text 20 high the block is 80: the glyph starts
    // at 260 and the label at 260 + 60 = 320. Change the numbers in both places or the two drift
    // apart.
    const double total = 48 + 12 + m_label->sizeHint().height();
    const QRectF glyph((width() - 48) / 2.0, (height() - total) / 2.0, 48, 48);
    Glyphs::paint(p, ShellGlyph::sidebar, glyph, withOpacity(t.onSurfaceVariant(), 0.4));
}

void WideDetailPlaceholder::resizeEvent(QResizeEvent *)
{
    const int h = m_label->sizeHint().height();
    const int total = 48 + 12 + h;
    // 16 is left free on either side; max() keeps the width from going negative in a pane narrower
    // than 32.
    m_label->setGeometry(16, (height() - total) / 2 + 60, std::max(0, width() - 32), h);
}

void WideDetailPlaceholder::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange)
        m_label->setText(trKey(QStringLiteral("wideShell.placeholder")));
    QWidget::changeEvent(e);
}

// ---- WideDiscoverDetailRoot ----

WideDiscoverDetailRoot::WideDiscoverDetailRoot(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("wide-discover-detail-root"));
    // Either service may be missing. Its changes are then not followed, and showsFollowedShows()
    // answers false, which leaves the placeholder.
    if (auto *auth = AuthController::to())
        auth->session.listen(this, [this] { follow(); });
    if (auto *discover = DiscoverController::to())
        discover->selectedTab.listen(this, [this] { follow(); });
    follow();
}

bool WideDiscoverDetailRoot::showsFollowedShows()
{
    auto *auth = AuthController::to();
    auto *discover = DiscoverController::to();
    return auth && discover && auth->isLoggedIn() && discover->selectedTab() == 0;
}

// Runs on every change of session or tab, but rebuilds only when the answer differs from what is
// shown, so the page on screen keeps its state through unrelated changes. The check on m_content
// lets the first call through, when m_showsFollowed is still false and nothing has been built.
void WideDiscoverDetailRoot::follow()
{
    const bool followed = showsFollowedShows();
    if (m_content && followed == m_showsFollowed)
        return;
    m_showsFollowed = followed;
    if (m_content) {
        m_content->hide();
        // Deletion waits for the event loop, because the change that led here may have started in
        // an event handler of the old content. It is hidden first so it does not show beside its
        // successor meanwhile.
        m_content->deleteLater();
    }
    m_content = followed ? static_cast<QWidget *>(new FollowedShowsPage(true, this))
                         : new WideDetailPlaceholder(this);
    // No layout manages the content, so a new one needs its size here; resizeEvent() keeps it in
    // step later. A child added to a visible parent also stays hidden until show() is called.
    m_content->setGeometry(rect());
    m_content->show();
}

void WideDiscoverDetailRoot::resizeEvent(QResizeEvent *)
{
    if (m_content)
        m_content->setGeometry(rect());
}

// ---- ShellStandInPage ----

ShellStandInPage::ShellStandInPage(int navId, const QString &routeName, QWidget *parent)
    : QWidget(parent)
    , m_navId(navId)
    , m_routeName(routeName)
{
    // An empty route name marks a tab root, whose object name carries the tab, such as
    // "tab-root-page-3". Pushed pages share one name whatever their route.
    setObjectName(routeName.isEmpty() ? QStringLiteral("tab-root-page-%1").arg(navId)
                                      : QStringLiteral("stand-in-page"));
    setFocusPolicy(Qt::NoFocus);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (!routeName.isEmpty()) {
        m_back = new PageBackBar(nullptr, routeName, true, this);
        connect(m_back, &PageBackBar::backRequested, this, [this] {
            // The navigator is looked up at the click by walking up the parents, so the page needs
            // no pointer to it and may be put in place after construction. The nearest one wins,
            // which pops this page's own stack when navigators are nested. Without one the click
            // does nothing.
            for (QWidget *w = parentWidget(); w; w = w->parentWidget())
                if (auto *nav = qobject_cast<qk::Navigator *>(w)) {
                    nav->maybePop();
                    return;
                }
        });
        layout->addWidget(m_back);
    }
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("stand-in-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent; setWidget() below gives it to the scroll area, which then owns it.
    auto *body = new QWidget;
    body->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, shellContentBottomInset(this));
    column->setSpacing(12);
    m_title = new QLabel(body);
    QFont big = m_title->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setWeight(QFont::ExtraBold);
    m_title->setFont(big);
    column->addWidget(m_title);
    if (navId == 3 && routeName.isEmpty()) {
        // The settings tab's rows that exist so far, until its own page is built.
        auto *dictionary = new SettingsTile(SettingsGlyph::book, trKey(QStringLiteral("localDict.title")));
        dictionary->setObjectName(QStringLiteral("settings-dictionary"));
        dictionary->setOnTap([] { AppNav::pushInTab(QStringLiteral("/settings/local-dict"), 3); });
        column->addWidget(new SettingsGroup({dictionary}, body));
    }
    // Rows of fixed height, so the list keeps its length at any width.
    for (int i = 1; i <= 40; ++i) {
        auto *row = new AppRowButton(
            QStringLiteral("%1 · %2").arg(routeName.isEmpty() ? QStringLiteral("•") : routeName).arg(i),
            body);
        row->setObjectName(QStringLiteral("stand-in-row"));
        row->setFixedHeight(44);
        row->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(row);
    }
    m_scroll->setWidget(body);
    // The list lies on the page's own background. Not through a style sheet: a rule that reached the
    // scroll bar would hand its drawing to the style sheet's own bevelled look.
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    layout->addWidget(m_scroll, 1);
    retranslate();
    followTheme(this, [this] { setTextColor(m_title, ViewTheme::current().tokens.textPrimary); });
    setTextColor(m_title, ViewTheme::current().tokens.textPrimary);
}

// Expects m_title to exist, so the constructor calls it after building the list. The id is clamped
// to 1 to 3 before it becomes an index: 3 gives entry 2, and an id of 0 falls back to entry 0
// rather than reading before the array.
void ShellStandInPage::retranslate()
{
    const QString label =
        trKey(QString::fromLatin1(tabItems()[size_t(std::clamp(m_navId, 1, 3) - 1)].labelKey));
    m_title->setText(m_routeName.isEmpty() ? label : QStringLiteral("%1 — %2").arg(label, m_routeName));
}

void ShellStandInPage::scrollToTop()
{
    m_scroll->verticalScrollBar()->setValue(0);
}

void ShellStandInPage::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(e);
}

void ShellStandInPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), shellBackground());
}

// ---- MinorModePromptSheet ----

MinorModePromptSheet::MinorModePromptSheet(OverlayRoute &route, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("minor-mode-prompt"));
    const ViewTheme t = ViewTheme::current();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    auto *title = new QLabel(trKey(QStringLiteral("minorMode.prompt.title")), this);
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.5);
    f.setWeight(QFont::ExtraBold);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    setTextColor(title, t.scheme.onSurface);
    auto *body = new QLabel(trKey(QStringLiteral("minorMode.prompt.body")), this);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignCenter);
    setTextColor(body, t.onSurfaceVariant());
    // The dialogs' own buttons: the filled one for the choice the prompt is about, the quiet ones
    // for putting it off.
    auto *enable = dialogFilledButton(trKey(QStringLiteral("minorMode.prompt.enable")), false, this);
    enable->setObjectName(QStringLiteral("minor-mode-prompt-enable"));
    enable->setMinimumHeight(44);
    auto *row = new QHBoxLayout;
    auto *never = dialogTextButton(trKey(QStringLiteral("minorMode.prompt.never")), this);
    never->setObjectName(QStringLiteral("minor-mode-prompt-never"));
    auto *later = dialogTextButton(trKey(QStringLiteral("minorMode.prompt.later")), this);
    later->setObjectName(QStringLiteral("minor-mode-prompt-later"));
    row->addWidget(never);
    row->addStretch(1);
    row->addWidget(later);
    layout->addWidget(title);
    layout->addWidget(body);
    layout->addWidget(enable);
    layout->addLayout(row);
    // The route is held weakly: a click that arrives after it is gone is dropped instead of
    // reaching a dead object.
    QPointer<OverlayRoute> r(&route);
    auto answer = [r](MinorModePromptResult result) {
        if (r)
            r->pop(QVariant::fromValue(int(result)));
    };
    connect(enable, &QPushButton::clicked, this, [answer] { answer(MinorModePromptResult::enable); });
    connect(never, &QPushButton::clicked, this, [answer] { answer(MinorModePromptResult::never); });
    connect(later, &QPushButton::clicked, this, [answer] { answer(MinorModePromptResult::later); });
}
