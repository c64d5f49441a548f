/*
 * Provides the views shown while content is loading, empty or failed, a timer-driven spinner, and
 * a modal loading dialog. The empty and error views share one column builder and take their theme
 * colours in restyle(), which runs at construction and is also handed to followTheme. The dialog
 * puts a spinner card into an overlay route, and a file-level flag refuses a second show while one
 * is up. Its future completes when the route closes or is destroyed, and hide() pops the route.
 */
#include "widgets/state_views.h"

#include "app/localization/translator.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/layout/modal_placement.h"
#include "widgets/overlay_host.h"
#include "widgets/overlay_route.h"
#include "widgets/view_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

QColor stateIconColor()
{
    return withOpacity(ViewTheme::current().onSurfaceVariant(), 0.45);
}

QColor stateTextColor()
{
    return ViewTheme::current().onSurfaceVariant();
}

QPixmap tintedIcon(const QIcon &icon, int size, const QColor &color, qreal dpr)
{
    QPixmap pm = icon.pixmap(QSize(size, size), dpr);
    // A null pixmap cannot be painted on, so an icon with nothing to draw is returned as it is.
    if (pm.isNull())
        return pm;
    QPainter p(&pm);
    // SourceIn keeps the icon's shape and replaces its colours. The alphas multiply, so a tint at
    // 0.45 leaves opaque pixels at 0.45.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pm.rect(), color);
    return pm;
}

AppSpinner::AppSpinner(int diameter, double stroke, QWidget *parent)
    : QWidget(parent)
    , m_diameter(diameter)
    , m_stroke(stroke)
{
    setObjectName(QStringLiteral("app-spinner"));
    setFixedSize(diameter, diameter);
}

void AppSpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor primary = ViewTheme::current().scheme.primary;
    // The pen is centred on its path, so half the stroke lies outside it. For diameter 36 and
    // stroke 4 the inset is 2.5: the circle is 31 across and its outer edge 35, inside the widget.
    const double inset = m_stroke / 2 + 0.5;
    const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    if (m_trackOpacity > 0) {
        p.setPen(QPen(withOpacity(primary, m_trackOpacity), m_stroke));
        p.drawEllipse(r);
    }
    QPen pen(primary, m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Qt measures arcs in sixteenths of a degree, counter-clockwise, so the negated angle turns
    // clockwise as it grows. The 270 degree span leaves a quarter open.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

void AppSpinner::showEvent(QShowEvent *)
{
    // The timer runs only while the spinner is shown. The check prevents a second timer, whose id
    // would overwrite the first and leave that one running.
    if (!m_timer)
        m_timer = startTimer(16);
}

void AppSpinner::hideEvent(QHideEvent *)
{
    if (m_timer)
        killTimer(m_timer);
    // Zero marks no timer, which lets the next showEvent() start one.
    m_timer = 0;
}

void AppSpinner::timerEvent(QTimerEvent *)
{
    // Six degrees per 16 ms tick make a full turn in 60 ticks, about 0.96 seconds.
    m_angle = (m_angle + 6) % 360;
    update();
}

AppLoadingState::AppLoadingState(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("app-loading-state"));
    auto *layout = new QVBoxLayout(this);
    // Equal stretches above and below keep the spinner vertically centred.
    layout->addStretch();
    layout->addWidget(new AppSpinner(36, 4, this), 0, Qt::AlignHCenter);
    layout->addStretch();
}

namespace {

QLabel *stateMessage(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("state-message"));
    // Markup in a message appears literally instead of being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

void colourLabel(QLabel *label, const QColor &color)
{
    QPalette pal = label->palette();
    // WindowText is the palette role a QLabel draws its text with.
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

} // namespace

namespace {
// The column both state views share: centred, a 44 px icon over the message; callers add below it.
QVBoxLayout *stateColumn(QWidget *view, const QString &message, QLabel **icon, QLabel **text)
{
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);
    // The column is returned open at the bottom. Callers must finish with a stretch of their own,
    // or the content is not centred against this one.
    layout->addStretch();
    *icon = new QLabel(view);
    (*icon)->setObjectName(QStringLiteral("state-icon"));
    (*icon)->setFixedSize(44, 44);
    layout->addWidget(*icon, 0, Qt::AlignHCenter);
    layout->addSpacing(14);
    *text = stateMessage(message, view);
    layout->addWidget(*text);
    return layout;
}
} // namespace

AppEmptyState::AppEmptyState(const QString &message, const QIcon &icon, QWidget *action, QWidget *parent)
    : QWidget(parent)
    , m_sourceIcon(icon)
{
    setObjectName(QStringLiteral("app-empty-state"));
    auto *layout = stateColumn(this, message, &m_icon, &m_message);
    // The action is optional; once added to the layout it becomes a child of this view.
    if (action) {
        layout->addSpacing(16);
        layout->addWidget(action, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
    // Needs the labels that stateColumn() has just filled in.
    restyle();
    followTheme(this, [this] { restyle(); });
}

QString AppEmptyState::message() const
{
    return m_message->text();
}

void AppEmptyState::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The icon is a pixmap rendered for one device pixel ratio, so a move to another screen
    // renders it again.
    if (event->type() == QEvent::ScreenChangeInternal)
        restyle();
}

void AppEmptyState::restyle()
{
    m_icon->setPixmap(tintedIcon(m_sourceIcon, 44, stateIconColor(), devicePixelRatioF()));
    colourLabel(m_message, stateTextColor());
}

AppErrorState::AppErrorState(const QString &message, std::function<void()> retry, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("app-error-state"));
    auto *layout = stateColumn(this, message, &m_icon, &m_message);
    layout->addSpacing(18);
    m_retry = new QPushButton(trKey(QStringLiteral("common.retry")), this);
    m_retry->setObjectName(QStringLiteral("state-retry"));
    m_retry->setIconSize(QSize(18, 18));
    m_retry->setCursor(Qt::PointingHandCursor);
    // The callback moves into the connection and lives as long as it does. An empty function is
    // accepted, and the click then does nothing.
    QObject::connect(m_retry, &QPushButton::clicked, this, [retry = std::move(retry)] {
        if (retry)
            retry();
    });
    layout->addWidget(m_retry, 0, Qt::AlignHCenter);
    layout->addStretch();
    // Must follow the creation of the button, because restyle() also sets its icon and style
    // sheet.
    restyle();
    followTheme(this, [this] { restyle(); });
}

QString AppErrorState::message() const
{
    return m_message->text();
}

void AppErrorState::restyle()
{
    const ViewTheme t = ViewTheme::current();
    m_icon->setPixmap(
        Glyphs::pixmap(AppIcons::Glyph::errorCircle, 44, stateIconColor(), devicePixelRatioF()));
    colourLabel(m_message, stateTextColor());
    // The icon colour and the style sheet colours are fixed when they are built, so both are made
    // anew on each restyle. HexArgb keeps the alpha channel, without which the 8 % hover tint
    // would be opaque. The selectors depend on the object name given in the constructor.
    m_retry->setIcon(
        QIcon(Glyphs::pixmap(AppIcons::Glyph::refresh, 18, t.scheme.primary, devicePixelRatioF())));
    // An outlined pill button.
    m_retry->setStyleSheet(
        QStringLiteral("QPushButton#state-retry { border: 1px solid %1; border-radius: 18px;"
                       " padding: 8px 18px; color: %2; background: transparent; }"
                       "QPushButton#state-retry:hover { background: %3; }")
            .arg(t.scheme.outline.name(QColor::HexArgb), t.scheme.primary.name(QColor::HexArgb),
                 withOpacity(t.scheme.primary, 0.08).name(QColor::HexArgb)));
}

// ---- Loading dialog ----

namespace {

// Set by show() and cleared by hide() or by the route's end; isShowing() reports this flag, not
// the state of the route.
bool g_loadingShowing = false;
// Does not own the route and turns null when it is deleted, so hide() can test it.
QPointer<OverlayRoute> g_loadingRoute;

class LoadingCard : public QWidget
{
public:
    LoadingCard(const QString &message, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("loading-dialog"));
        setAttribute(Qt::WA_TranslucentBackground);
        auto *row = new QHBoxLayout(this);
        // The outer kPad leaves space for the shadow, and the inner 18 is the card's own padding.
        // paintEvent() insets by the same kPad to find the card.
        row->setContentsMargins(18 + kPad, 18 + kPad, 18 + kPad, 18 + kPad);
        row->setSpacing(14);
        const ViewTheme t = ViewTheme::current();
        auto *spinner = new AppSpinner(22, 2.4, this);
        spinner->setTrackOpacity(t.dark ? 0.22 : 0.12);
        row->addStretch();
        row->addWidget(spinner);
        m_label = new QLabel(this);
        m_label->setObjectName(QStringLiteral("loading-dialog-message"));
        m_label->setTextFormat(Qt::PlainText);
        m_label->setAlignment(Qt::AlignCenter);
        m_label->setMaximumWidth(170);
        QFont f = m_label->font();
        f.setWeight(QFont::Medium);
        m_label->setFont(f);
        // At most two lines, the rest elided.
        const QFontMetrics fm(f);
        QString shown;
        QString rest = message;
        for (int line = 0; line < 2 && !rest.isEmpty(); ++line) {
            QString part = rest;
            // Text that fits ends on the first line. The second line takes everything left and
            // elides it at 170.
            if (line == 1 || fm.horizontalAdvance(rest) <= 170) {
                part = fm.elidedText(rest, Qt::ElideRight, 170);
                rest.clear();
            } else {
                int n = rest.size();
                // The first line breaks at the last character that fits, not at a word. Stopping
                // at one character ensures progress even if that character is wider than 170.
                while (n > 1 && fm.horizontalAdvance(rest.left(n)) > 170)
                    --n;
                part = rest.left(n);
                rest = rest.mid(n);
            }
            shown += (shown.isEmpty() ? QString() : QStringLiteral("\n")) + part;
        }
        m_label->setText(shown);
        colourLabel(m_label, t.scheme.onSurface);
        row->addWidget(m_label);
        row->addStretch();
    }

    static constexpr int kPad = 18; // room for the shadow

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(kPad, kPad, -kPad, -kPad);
        paintSoftShadow(p, card, 20, withOpacity(QColor(0, 0, 0), t.dark ? 0.28 : 0.10), QPointF(0, 8), 18);
        p.setBrush(t.scheme.surface);
        p.setPen(QPen(withOpacity(t.outlineVariantOr(t.scheme.onSurface), t.dark ? 0.34 : 0.58), 1));
        // Half a unit of inset puts the one-unit outline on pixel centres, which keeps its
        // straight edges crisp.
        p.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
    }

private:
    QLabel *m_label;
};

QWidget *loadingHost(QWidget *context)
{
    // Prefers the navigator around the context, so the dialog covers that area, and falls back to
    // the window.
    if (QWidget *nav = AdaptiveLayoutContext::nearestNavigator(context))
        return nav;
    return OverlayHost::windowFor(context);
}

} // namespace

qk::Future<void> LoadingDialog::show(QWidget *context, const QString &message)
{
    // A second call leaves the first dialog and its message in place and returns a completed
    // future, so its caller does not wait for the dialog on screen.
    if (g_loadingShowing)
        return qk::Future<void>::ready();
    QWidget *host = loadingHost(context);
    if (!host)
        return qk::Future<void>::ready();
    g_loadingShowing = true;
    auto *route = new OverlayRoute(host, QStringLiteral("loading-dialog-barrier"),
                                   ModalPlacement::barrierColor(), true, 150);
    g_loadingRoute = route;
    auto *card = new LoadingCard(message, route);
    route->present(card, [](const QSizeF &hostSize, QWidget *content) {
        const double pad = LoadingCard::kPad;
        // Inset 56 from the sides; the card is at most 280 wide and at least 64 high.
        const double maxW = std::min(280.0, std::max(0.0, hostSize.width() - 112)) + 2 * pad;
        const double w = std::min(maxW, double(content->sizeHint().width()) + 0);
        const double h = std::max(64.0 + 2 * pad, double(content->sizeHint().height()));
        return QRectF((hostSize.width() - w) / 2, (hostSize.height() - h) / 2, w, h);
    });
    qk::Promise<void> done;
    QObject::connect(route, &OverlayRoute::closed, [done] {
        g_loadingShowing = false;
        done.setValue();
    });
    // Covers a route deleted without emitting closed, which would otherwise leave the flag set and
    // the caller waiting.
    QObject::connect(route, &QObject::destroyed, [done] {
        g_loadingShowing = false;
        done.setValue();
    });
    return done.future();
}

void LoadingDialog::hide(QWidget *)
{
    if (!g_loadingShowing)
        return;
    // Cleared before the pop, so isShowing() turns false without waiting for the closed signal,
    // and a repeated hide() returns early.
    g_loadingShowing = false;
    if (g_loadingRoute)
        g_loadingRoute->pop();
}

bool LoadingDialog::isShowing()
{
    return g_loadingShowing;
}
