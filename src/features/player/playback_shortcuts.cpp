/*
 * Turns key presses into playback commands or the search, and confirms each playback command with
 * a fading pill over the window's content. The application filter maps a press to an intent,
 * checks it against the focus widget and a probe event, and passes it to handle(), which calls the
 * player and then showHud(). That places and raises the layer, fades it in and restarts the hide
 * timer; the timer starts the fade-out, and the layer is hidden when that ends. These steps share
 * m_visible, which turns false as the fade-out begins, not when the pill is gone.
 */
#include "features/player/playback_shortcuts.h"

#include "app/nav/app_nav.h"
#include "app/routes/root_route_observer.h"
#include "app/theme/podcast_tokens.h"
#include "features/main/shell_navigation.h"
#include "platform/registry.h"
#include "services/audio/audio_player_service.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/shared_controls.h"
#include "widgets/snackbar_pane_scope.h"
#include "widgets/view_theme.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

namespace {
constexpr int kPadH = 18, kPadV = 12;

// The digits of the stock fonts are tabular already (Qt 6.4 has no font feature switch).
QFont percentFont()
{
    QFont f = QApplication::font();
    f.setPixelSize(14);
    f.setWeight(QFont::Bold);
    return f;
}

} // namespace

// ---- KeyboardHudPill ----

KeyboardHudPill::KeyboardHudPill(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("keyboard-hud-layer"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    followTheme(this);
}

void KeyboardHudPill::setContent(const HudContent &content)
{
    m_content = content;
    update();
}

void KeyboardHudPill::setOpacity(double opacity)
{
    m_opacity = opacity;
    update();
}

QSize KeyboardHudPill::pillSize() const
{
    if (std::holds_alternative<VolumeHud>(m_content)) {
        // Measured with "100%" instead of the current value, so the pill keeps one width while the
        // volume changes: 22 for the glyph, 8 for the gap, then the text.
        const double w = 22 + 8 + QFontMetricsF(percentFont()).horizontalAdvance(QStringLiteral("100%"));
        return {int(std::ceil(w)) + 2 * kPadH, 24 + 2 * kPadV};
    }
    return {24 + 2 * kPadH, 24 + 2 * kPadV};
}

void KeyboardHudPill::paintEvent(QPaintEvent *)
{
    if (m_opacity <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_opacity);
    const ViewTheme theme = ViewTheme::current();
    // In layer coordinates the pill starts at the shadow margin, because placeHud() grows the
    // layer by that margin on each side.
    const QRectF pill(QPointF(kShadowMargin, kShadowMargin), QSizeF(pillSize()));
    paintSoftShadow(p, pill, pill.height() / 2, withOpacity(QColor(0, 0, 0), theme.dark ? 0.40 : 0.18),
                    QPointF(0, 10), 32);
    GlassSurface::paintGlass(p, this, pill, 999);
    const QColor c = theme.scheme.onSurface;
    const double cx = pill.center().x(), cy = pill.center().y();
    if (const auto *s = std::get_if<SkipHud>(&m_content)) {
        Glyphs::paintSkip(p, s->seconds, s->forward, QRectF(cx - 12, cy - 12, 24, 24), c);
    } else if (const auto *ps = std::get_if<PlayStateHud>(&m_content)) {
        Glyphs::paint(p, ps->playing ? MediaGlyph::play : MediaGlyph::pause, QRectF(cx - 11, cy - 11, 22, 22),
                      c);
    } else if (const auto *v = std::get_if<VolumeHud>(&m_content)) {
        // 0 shows the muted speaker, 1 to 49 the low one and 50 upwards the high one.
        const PlayerGlyph g = v->percent <= 0   ? PlayerGlyph::speakerMuted
                              : v->percent < 50 ? PlayerGlyph::speakerLow
                                                : PlayerGlyph::speakerHigh;
        Glyphs::paint(p, g, QRectF(pill.left() + kPadH, cy - 11, 22, 22), c);
        p.setFont(percentFont());
        p.setPen(c);
        // The 30 is the glyph's 22 plus the gap of 8 counted in pillSize(); change them together.
        p.drawText(QRectF(pill.left() + kPadH + 30, pill.top(), pill.width() - kPadH - 30, pill.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::number(v->percent) + QLatin1Char('%'));
    }
}

// ---- PlaybackShortcuts ----

PlaybackShortcuts::PlaybackShortcuts(QWidget *root)
    : QObject(root)
    , m_root(root)
{
    setObjectName(QStringLiteral("playback-shortcuts"));
    m_layer = new KeyboardHudPill(root);
    m_layer->hide();

    m_fade = new QVariantAnimation(this);
    connect(m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { m_layer->setOpacity(v.toDouble()); });
    connect(m_fade, &QVariantAnimation::finished, this, [this] {
        // The layer goes once the fade-out ends, unless a new key brought it back meanwhile.
        if (!m_visible) {
            m_hud.reset();
            m_layer->hide();
        }
    });
    m_hideTimer = new QTimer(this);
    m_hideTimer->setSingleShot(true);
    // m_visible is cleared before the fade, so the finished handler knows to hide the layer, and a
    // key pressed during the fade-out makes showHud() fade it in again.
    connect(m_hideTimer, &QTimer::timeout, this, [this] {
        m_visible = false;
        fadeTo(0);
    });

    qApp->installEventFilter(this);
    // Pages built later (the shell among them) install filters of their own; stay ahead of them.
    RootRouteObserver::currentRouteName().listen(
        this, [this] { QTimer::singleShot(0, this, [this] { reinstall(); }); });
}

PlaybackShortcuts::~PlaybackShortcuts()
{
    // The application object may already be gone when this one is destroyed.
    if (qApp)
        qApp->removeEventFilter(this);
}

// Called through a zero timer after a route change, so widgets built in answer to that change have
// installed their filters by the time this one moves ahead.
void PlaybackShortcuts::reinstall()
{
    qApp->removeEventFilter(this);
    qApp->installEventFilter(this);
}

AudioPlayerService *PlaybackShortcuts::service()
{
    return AudioPlayerService::to();
}

bool PlaybackShortcuts::textEditing()
{
    // The nearest editor at or above the focus widget decides, which also covers focus on an inner
    // child of one. A read-only field ends the walk with false, so Space still plays there.
    for (QWidget *w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (auto *line = qobject_cast<QLineEdit *>(w))
            return !line->isReadOnly();
        if (auto *text = qobject_cast<QTextEdit *>(w))
            return !text->isReadOnly();
        if (auto *plain = qobject_cast<QPlainTextEdit *>(w))
            return !plain->isReadOnly();
        if (qobject_cast<QAbstractSpinBox *>(w))
            return true;
        if (auto *combo = qobject_cast<QComboBox *>(w); combo && combo->isEditable())
            return true;
        if (w->isWindow())
            break;
    }
    return false;
}

std::optional<ShortcutIntent> PlaybackShortcuts::intentFor(int key, Qt::KeyboardModifiers modifiers)
{
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    // The held modifiers must equal Ctrl exactly: Ctrl+Shift+F falls through to the next test and
    // has no intent.
    if (held == Qt::ControlModifier && key == Qt::Key_F)
        return ShortcutIntent::openSearch;
    if (held != Qt::NoModifier)
        return std::nullopt;
    switch (key) {
    case Qt::Key_Space:
        return ShortcutIntent::togglePlayPause;
    case Qt::Key_Left:
        return ShortcutIntent::skipBackward;
    case Qt::Key_Right:
        return ShortcutIntent::skipForward;
    case Qt::Key_Up:
        return ShortcutIntent::volumeUp;
    case Qt::Key_Down:
        return ShortcutIntent::volumeDown;
    default:
        return std::nullopt;
    }
}

bool PlaybackShortcuts::eventFilter(QObject *watched, QEvent *event)
{
    // Returning false lets the event go on, true consumes it. The widget test drops deliveries to
    // other objects, such as the native window's, and makes the cast below valid; m_probing keeps
    // presses raised during the probe from coming back in here.
    if (event->type() != QEvent::KeyPress || m_probing || !watched->isWidgetType())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const auto intent = intentFor(key->key(), key->modifiers());
    if (!intent)
        return false;
    // A key is delivered to the focus widget first (the window without one), then to its parents;
    // only that first delivery counts.
    auto *w = static_cast<QWidget *>(watched);
    QWidget *focus = QApplication::focusWidget();
    if (focus ? w != focus : !w->isWindow())
        return false;
    // Search skips the probe, and handle() doesn't ask textEditing() for it, so Ctrl+F works from
    // inside a text field too.
    if (*intent != ShortcutIntent::openSearch && focus) {
        // A view that takes the key itself claims it through the shortcut override.
        QKeyEvent probe(QEvent::ShortcutOverride, key->key(), key->modifiers(), key->text(),
                        key->isAutoRepeat());
        // Key events start out accepted. Clearing the flag first means it is set afterwards only
        // if a view claimed the key.
        probe.ignore();
        m_probing = true;
        QCoreApplication::sendEvent(focus, &probe);
        m_probing = false;
        if (probe.isAccepted())
            return false;
    }
    return handle(*intent);
}

bool PlaybackShortcuts::handle(ShortcutIntent intent)
{
    if (intent == ShortcutIntent::openSearch) {
        auto *shell = qk::Registry::instance().require<ShellNavigation>();
        // Without a shell or an active destination the key isn't consumed and goes on to the focus
        // widget.
        if (!shell || !shell->activeNavId())
            return false;
        shell->openSearch();
        return true;
    }
    AudioPlayerService *player = service();
    // Refusing with false, not swallowing the key, is what lets Space still type a blank in a text
    // field.
    if (textEditing() || !player || !player->nowPlaying.value())
        return false;
    switch (intent) {
    case ShortcutIntent::togglePlayPause: {
        // Read before the toggle and inverted for the pill, so the glyph doesn't depend on when
        // the call changes the flag: a playing episode shows the pause glyph.
        const bool wasPlaying = player->isPlaying.value();
        (void)player->togglePlayPause();
        showHud(PlayStateHud{!wasPlaying});
        break;
    }
    case ShortcutIntent::skipBackward:
        (void)player->skipBackward();
        showHud(SkipHud{false, player->skipBackSeconds.value()});
        break;
    case ShortcutIntent::skipForward:
        (void)player->skipForward();
        showHud(SkipHud{true, player->skipForwardSeconds.value()});
        break;
    case ShortcutIntent::volumeUp:
        (void)player->volumeUp();
        // Rounded, not cut: 0.29 * 100 is slightly below 29 in floating point and would otherwise
        // read 28%.
        showHud(VolumeHud{int(std::lround(player->volume.value() * 100))});
        break;
    case ShortcutIntent::volumeDown:
        (void)player->volumeDown();
        showHud(VolumeHud{int(std::lround(player->volume.value() * 100))});
        break;
    case ShortcutIntent::openSearch:
        break;
    }
    return true;
}

void PlaybackShortcuts::showHud(const HudContent &content)
{
    m_hud = content;
    // The content goes in before placeHud(), because the pill's size, and with it the layer's box,
    // depends on it.
    m_layer->setContent(content);
    const bool wasVisible = m_visible;
    m_visible = true;
    placeHud();
    m_layer->show();
    m_layer->raise();
    // While the pill is up or still fading in, another key leaves the running fade alone and only
    // extends the time.
    if (!wasVisible || m_fade->endValue().toDouble() < 1)
        fadeTo(1);
    // Starting a running timer restarts it, so a held key keeps the pill on screen.
    m_hideTimer->start(kHideAfterMs);
}

void PlaybackShortcuts::fadeTo(double opacity)
{
    m_fade->stop();
    m_fade->setDuration(opacity > 0 ? kFadeInMs : kFadeOutMs);
    // Starting from the present opacity avoids a jump: a key at 0.4 of a fade-out rises from 0.4.
    m_fade->setStartValue(m_layer->opacity());
    m_fade->setEndValue(opacity);
    m_fade->start();
}

QRect PlaybackShortcuts::hudRect() const
{
    if (!m_root)
        return {};
    const QSize pill = m_layer->pillSize();
    const double w = m_root->width();
    double left = 0, right = 0;
    if (QWidget *context = AppNav::shellPaneContext()) {
        if (const auto pane = SnackbarPaneScope::maybeRectOf(context)) {
            // The pane is in window coordinates; the root fills its window.
            const QPointF origin = m_root->mapTo(m_root->window(), QPoint(0, 0));
            left = std::clamp(pane->left() - origin.x(), 0.0, w);
            right = std::clamp(w - (pane->right() - origin.x()), 0.0, w);
        }
    }
    // Centres the pill over the pane, or over the whole root when no pane is known. With a root
    // 1200 wide and a pane from 300 to 1200, left is 300 and right 0, so the centre is 750 and a
    // 60 wide pill starts at 720.
    const double centre = left + std::max(0.0, w - left - right) / 2;
    const int bottom = AdaptiveLayoutContext::isWideLayout(m_root) ? kWideBottom : kCompactBottom;
    return QRect(int(std::lround(centre - pill.width() / 2.0)), m_root->height() - bottom - pill.height(),
                 pill.width(), pill.height());
}

void PlaybackShortcuts::placeHud()
{
    const int m = KeyboardHudPill::kShadowMargin;
    m_layer->setGeometry(hudRect().adjusted(-m, -m, m, m));
}
