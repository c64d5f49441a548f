/*
 * Draws the shortcut recorder and keeps the section's rows in step with the settings. A change of
 * a setting, the permissions, the issue, the sign-in state or the theme queues one rebuild, which
 * makes new rows from the current values. While a recorder listens, its chip's events are filtered
 * into key handling, and a rebuild that falls due is put off until recording ends. Showing and
 * hiding the section pair settingsShown with settingsHidden, and start or cancel the polling
 * timer.
 */
#include "features/screen_lookup/screen_lookup_settings_section.h"

#include "app/localization/translator.h"
#include "features/screen_lookup/screen_lookup_controller.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kChipHeight = 30;
constexpr int kChipPadding = 12;

QFont chipFont()
{
    return TextStyles::font(TextStyles::Role::labelLarge, QFont::DemiBold);
}
} // namespace

HotkeyChip::HotkeyChip(const QString &display, bool hasIssue, QWidget *parent)
    : QAbstractButton(parent)
    , m_display(display)
    , m_issue(hasIssue)
{
    setObjectName(QStringLiteral("screen-lookup-hotkey"));
    setAccessibleName(trKey(QStringLiteral("screenLookup.hotkey")));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setText(display);
}

void HotkeyChip::setRecordingLook(bool recording)
{
    m_recording = recording;
    setText(recording ? trKey(QStringLiteral("screenLookup.hotkey.recording")) : m_display);
    // The size hint is measured from the text, so the layout must ask for it again once the text
    // has changed.
    updateGeometry();
    update();
}

QSize HotkeyChip::sizeHint() const
{
    const QFontMetrics fm(chipFont());
    // Only the width follows the text: one 60 pixels wide gives 60 + 2 * 12 = 84 by 30.
    return {fm.horizontalAdvance(text()) + 2 * kChipPadding, kChipHeight};
}

void HotkeyChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewTheme t = ViewTheme::current();
    // Inset by one pixel, so that the 1.5 wide border, centred on the box's edge, stays inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setBrush(m_recording ? t.tokens.accentTint : withOpacity(t.tokens.textPrimary, 0.06));
    // An issue outranks recording for the border colour. With neither, the colour stays invalid
    // and the box is drawn without a pen.
    QColor border = m_issue ? t.tokens.dangerForeground : m_recording ? t.tokens.accent : QColor();
    if (border.isValid())
        p.setPen(QPen(border, 1.5));
    else
        p.setPen(Qt::NoPen);
    p.drawRoundedRect(box, 8, 8);
    // The chip holds the focus while it records, so the dotted ring is left out then and the
    // accent colours alone mark the state.
    if (hasFocus() && !m_recording) {
        p.setPen(QPen(withOpacity(t.tokens.accent, 0.7), 1.5, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(-0.5, -0.5, 0.5, 0.5), 8, 8);
    }
    p.setFont(chipFont());
    p.setPen(m_recording ? t.tokens.accent : t.tokens.textPrimary);
    p.drawText(rect(), Qt::AlignCenter, text());
}

HotkeyTile::HotkeyTile(ScreenLookupController *controller, const ScreenLookupHotkey &hotkey, bool hasIssue,
                       QWidget *parent)
    : SettingsTile(SettingsGlyph::keyboard, trKey(QStringLiteral("screenLookup.hotkey")), parent)
    , m_controller(controller)
    , m_hotkey(hotkey)
{
    setObjectName(QStringLiteral("screen-lookup-hotkey-row"));
    auto *trailing = new QWidget;
    auto *row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const ViewTheme t = ViewTheme::current();
    // The reset button is made only for a shortcut other than the default; otherwise m_reset stays
    // null, which refreshLook has to check.
    if (!(hotkey == ScreenLookupHotkey::defaultHotkey())) {
        m_reset = new QPushButton(trKey(QStringLiteral("screenLookup.hotkey.reset")), trailing);
        m_reset->setObjectName(QStringLiteral("screen-lookup-hotkey-reset"));
        m_reset->setFlat(true);
        m_reset->setCursor(Qt::PointingHandCursor);
        m_reset->setStyleSheet(
            QStringLiteral("QPushButton { color: %1; border: none; padding: 4px 6px; "
                           "font-size: 13px; } QPushButton:hover { text-decoration: underline; }"
                           " QPushButton:focus { text-decoration: underline; }")
                .arg(t.tokens.accent.name()));
        connect(m_reset, &QPushButton::clicked, this, [this] { m_controller->resetHotkey(); });
        row->addWidget(m_reset);
    }
    m_chip = new HotkeyChip(hotkey.display(), hasIssue, trailing);
    // The tile sees the chip's events before the button does, so Space can reach the recorder
    // instead of clicking the chip.
    m_chip->installEventFilter(this);
    connect(m_chip, &QAbstractButton::clicked, this, [this] { toggle(); });
    row->addWidget(m_chip);
    setTrailing(trailing);
    setOnTap([this] { toggle(); });
    // A click on the row must not take the focus from a listening chip (that would end recording).
    setFocusPolicy(Qt::TabFocus);
}

// Ends the controller's recording state directly; stopRecording would also restyle the chip and
// emit a signal from a tile that is being destroyed.
HotkeyTile::~HotkeyTile()
{
    if (m_recording)
        m_controller->setRecording(false);
}

void HotkeyTile::toggle()
{
    if (m_recording)
        stopRecording();
    else
        startRecording();
}

void HotkeyTile::refreshLook()
{
    m_chip->setRecordingLook(m_recording);
    if (m_reset)
        m_reset->setVisible(!m_recording);
    setSubtitle(m_recording ? std::optional(trKey(QStringLiteral("screenLookup.hotkey.hint.windows")))
                            : std::nullopt);
}

void HotkeyTile::startRecording()
{
    if (m_recording)
        return;
    m_recording = true;
    // State of an earlier recording is dropped, so a key whose release went elsewhere does not
    // still count as held.
    m_pendingTap.reset();
    m_pendingAt = 0;
    m_held.clear();
    m_controller->setRecording(true);
    refreshLook();
    // Keys are recorded from the chip alone, so it needs the focus; losing it ends the recording
    // through eventFilter.
    m_chip->setFocus(Qt::OtherFocusReason);
    Q_EMIT recordingChanged(true);
}

void HotkeyTile::stopRecording()
{
    if (!m_recording)
        return;
    // Cleared before clearFocus below: the FocusOut that follows passes through eventFilter, which
    // would otherwise call this method again.
    m_recording = false;
    m_controller->setRecording(false);
    refreshLook();
    if (m_chip->hasFocus())
        m_chip->clearFocus();
    Q_EMIT recordingChanged(false);
}

void HotkeyTile::save(const ScreenLookupHotkey &hotkey)
{
    // Stored (and sent to the host) before the host hears that recording ended.
    m_hotkey = hotkey;
    m_controller->setHotkey(hotkey);
    stopRecording();
}

// A press may complete a shortcut through fromKeyDown, while a release may complete the tap of a
// lone modifier. Each press and release is consumed, even when it leads to no shortcut.
bool HotkeyTile::handleKey(QKeyEvent *e)
{
    // On X11 the native scan code is the keycode, which tells the left and right modifier apart
    // and is what tapKeyFromX11Keycode takes.
    const quint32 keycode = e->nativeScanCode();
    if (e->type() == QEvent::KeyPress) {
        if (e->key() == Qt::Key_Escape) {
            stopRecording();
            return true;
        }
        if (!e->isAutoRepeat())
            m_held.insert(keycode);
        // Only a key that is down alone can become a tap. A second key brings m_held to two
        // entries and drops the candidate, so releasing the modifier of a combination is not taken
        // for a tap.
        m_pendingTap = m_held.size() == 1 ? HotkeyNames::tapKeyFromX11Keycode(keycode) : std::nullopt;
        m_pendingAt = e->timestamp();
        if (const auto hotkey = ScreenLookupHotkey::fromKeyDown(*e, m_held))
            save(*hotkey);
        return true;
    }
    // Auto-repeat can deliver releases while the key is still down; handling one would take the
    // key out of m_held and could end a tap early.
    if (e->isAutoRepeat())
        return true;
    const std::optional<ModifierTapKey> pending = std::exchange(m_pendingTap, std::nullopt);
    m_held.remove(keycode);
    // The release must be of the candidate key and within the limit: with m_pendingAt at 1000, a
    // release at 1400 is a tap and one at 1401 is not. The order of the stamps is tested first
    // because the unsigned difference would wrap.
    if (pending && pending == HotkeyNames::tapKeyFromX11Keycode(keycode) && e->timestamp() >= m_pendingAt &&
        e->timestamp() - m_pendingAt <= kTapMaxMs)
        save(ScreenLookupHotkey::tap(*pending));
    return true;
}

bool HotkeyTile::eventFilter(QObject *watched, QEvent *e)
{
    if (watched == m_chip && m_recording) {
        switch (e->type()) {
        case QEvent::ShortcutOverride:
            // Tab, Escape and the application's shortcuts come to the recorder as keys.
            e->accept();
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            return handleKey(static_cast<QKeyEvent *>(e));
        case QEvent::FocusOut:
            // The event is not consumed: after the break it goes on to the base class filter.
            stopRecording();
            break;
        default:
            break;
        }
    }
    return SettingsTile::eventFilter(watched, e);
}

ScreenLookupSettingsSection::ScreenLookupSettingsSection(ScreenLookupController *controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("screen-lookup-section"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_group = new SettingsGroup({}, this);
    m_group->setObjectName(QStringLiteral("screen-lookup-group"));
    column->addWidget(m_group);
    ScreenLookupSettings &settings = controller->lookupSettings();
    const auto queue = [this] { queueRebuild(); };
    m_workers << qk::ever(settings.enabled, this, queue) << qk::ever(settings.enhanced, this, queue)
              << qk::ever(settings.hotkey, this, queue) << qk::ever(controller->permissions, this, queue)
              << qk::ever(controller->issue, this, queue);
    // The flag may be null; rebuild then treats the user as signed out.
    if (qk::Rx<bool> *signedIn = controller->isLoggedInFlag())
        m_workers << qk::ever(*signedIn, this, queue);
    followTheme(this, queue);
    rebuild();
}

// The watchers and the timer call back into this object, so they are cancelled here.
// settingsHidden balances an earlier settingsShown when no hide event came in between.
ScreenLookupSettingsSection::~ScreenLookupSettingsSection()
{
    for (auto &w : m_workers)
        w.cancel();
    m_timer.cancel();
    if (m_shown)
        m_controller->settingsHidden();
}

// Several changes within one turn of the event loop collapse into a single rebuild. The delay also
// lets a row finish its own signal before new rows are set.
void ScreenLookupSettingsSection::queueRebuild()
{
    if (m_queued)
        return;
    m_queued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so a change that comes during the rebuild queues another one.
        m_queued = false;
        // A rebuild would take the focus from a recorder that is listening: it waits for the end.
        if (m_hotkey && m_hotkey->isRecording()) {
            m_afterRecording = true;
            return;
        }
        rebuild();
    });
}

void ScreenLookupSettingsSection::rebuild()
{
    ScreenLookupController *c = m_controller;
    ScreenLookupSettings &settings = c->lookupSettings();
    const bool signedIn = c->isLoggedInFlag() && c->isLoggedInFlag()->value();
    const bool on = settings.enabled.value();
    QList<QWidget *> rows;
    auto *main =
        makeSettingsSwitchTile(SettingsGlyph::cursorArrow, trKey(QStringLiteral("screenLookup.title")), on,
                               [c](bool value) { c->setEnabled(value); });
    main->setObjectName(QStringLiteral("screen-lookup-switch"));
    // Signed out, the switch still shows the stored value but cannot be changed; the rows below
    // follow that value, not the sign-in state.
    if (!signedIn) {
        main->setSubtitle(trKey(QStringLiteral("screenLookup.loginRequired")));
        main->setEnabled(false);
    }
    rows << main;
    // With lookup off there is no recorder, and queueRebuild must not ask the tile of an earlier
    // build.
    m_hotkey = nullptr;
    if (on) {
        const std::optional<ScreenLookupIssue> issue = c->issue.value();
        m_hotkey = new HotkeyTile(c, settings.hotkey.value(), issue.has_value());
        // Runs the rebuild that was held back, once. It goes through the queue again because this
        // signal is emitted from inside the tile about to be replaced.
        connect(m_hotkey, &HotkeyTile::recordingChanged, this, [this](bool recording) {
            if (!recording && std::exchange(m_afterRecording, false))
                queueRebuild();
        });
        rows << m_hotkey;
        if (issue) {
            auto *problem = new SettingsTile(SettingsGlyph::warningTriangle,
                                             trKey(QStringLiteral("screenLookup.issue.title")));
            problem->setObjectName(QStringLiteral("screen-lookup-issue"));
            problem->setSubtitle(issue->message());
            problem->setTrailing(new QWidget);
            problem->setDestructive(true);
            rows << problem;
        }
        if (c->permissions.value().screenRecordingSupported) {
            auto *enhanced = makeSettingsSwitchTile(
                SettingsGlyph::viewfinder, trKey(QStringLiteral("screenLookup.enhanced")),
                settings.enhanced.value(), [c](bool value) { c->setEnhanced(value); });
            enhanced->setObjectName(QStringLiteral("screen-lookup-enhanced"));
            rows << enhanced;
        }
    }
    m_group->setRows(rows);
}

void ScreenLookupSettingsSection::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // The flag keeps settingsShown and settingsHidden in pairs, and a repeated show event from
    // starting a second timer.
    if (m_shown)
        return;
    m_shown = true;
    m_controller->settingsShown();
    scheduleRefresh();
}

void ScreenLookupSettingsSection::hideEvent(QHideEvent *e)
{
    QWidget::hideEvent(e);
    if (!m_shown)
        return;
    m_shown = false;
    m_timer.cancel();
    m_controller->settingsHidden();
}

// A single shot that arms itself again, so the first refresh comes 2000 ms after the section is
// shown. With lookup off the round goes on without asking the host, and refreshing resumes once
// the switch is on.
void ScreenLookupSettingsSection::scheduleRefresh()
{
    m_timer = qk::Clock::instance().singleShot(kRefreshIntervalMs, this, [this] {
        if (!m_shown)
            return;
        if (m_controller->lookupSettings().enabled.value()) {
            (void)m_controller->refreshPermissions();
            (void)m_controller->refreshHealth();
        }
        scheduleRefresh();
    });
}
