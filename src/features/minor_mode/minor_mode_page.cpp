/*
 * Turns minor mode on and off from one settings row, asking for a PIN in a sheet. A tap starts
 * enable() or disable(); each shows the sheet, awaits the PIN and passes it to MinorModeService,
 * whose answer chooses the toast. The sheet checks the form of the entry and, when a new PIN is
 * set, that it was typed twice alike; whether an existing PIN is right is left to the service. The
 * row is not touched by either path: it follows the service's isEnabled through refresh(). The
 * page may be closed during any wait, so it is checked again before use.
 */
#include "features/minor_mode/minor_mode_page.h"

#include "app/localization/translator.h"
#include "platform/clock.h"
#include "services/minor_mode/minor_mode_service.h"
#include "widgets/app_snackbar.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/overlay_route.h"
#include "widgets/settings_rows.h"
#include "widgets/shared_controls.h"
#include "widgets/view_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The sheet's content: title, the obscured four-digit field with its error, and OK.
class PinSheet : public QWidget
{
public:
    // A confirm title makes the sheet ask twice, for setting a new PIN; without one the first
    // well-formed entry is the answer.
    PinSheet(OverlayRoute &route, QString title, std::optional<QString> confirmTitle)
        : m_route(&route)
        , m_title(std::move(title))
        , m_confirmTitle(std::move(confirmTitle))
    {
        setObjectName(QStringLiteral("minor-mode-pin-sheet"));
        const ViewTheme theme = ViewTheme::current();
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(24, 20, 24, 24);
        column->setSpacing(14);
        m_heading = new QLabel(this);
        m_heading->setTextFormat(Qt::PlainText);
        m_heading->setAlignment(Qt::AlignCenter);
        QFont hf = m_heading->font();
        hf.setPixelSize(18);
        hf.setWeight(QFont::DemiBold);
        m_heading->setFont(hf);
        QPalette hp = m_heading->palette();
        hp.setColor(QPalette::WindowText, theme.tokens.textPrimary);
        m_heading->setPalette(hp);
        column->addWidget(m_heading);
        m_field = new QLineEdit(this);
        m_field->setObjectName(QStringLiteral("minor-mode-pin-field"));
        m_field->setEchoMode(QLineEdit::Password);
        m_field->setMaxLength(4);
        m_field->setAlignment(Qt::AlignCenter);
        // The pattern accepts zero to four digits, not just four. QLineEdit emits returnPressed
        // only for input its validator accepts, so a stricter pattern would make Enter do nothing
        // on a short PIN, while this one lets submit() show the error.
        m_field->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), m_field));
        m_field->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhHiddenText | Qt::ImhNoPredictiveText);
        QFont ff = m_field->font();
        ff.setPixelSize(26);
        ff.setLetterSpacing(QFont::AbsoluteSpacing, 12);
        m_field->setFont(ff);
        m_field->setMinimumHeight(56);
        m_field->setStyleSheet(
            QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 12px; color: %2; "
                           "background: transparent; lineedit-password-character: 8226; } "
                           "QLineEdit:focus { border: 1.5px solid %3; }")
                .arg(theme.tokens.separator.name(QColor::HexArgb), theme.tokens.textPrimary.name(),
                     theme.tokens.accent.name()));
        connect(m_field, &QLineEdit::returnPressed, this, [this] { submit(); });
        // A complete PIN answers the error shown for the last attempt.
        connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
            // Other texts leave the error alone, so a message stays readable while the next PIN is
            // being typed.
            if (MinorModeService::isValidPin(text.trimmed()))
                setError(std::nullopt);
        });
        column->addWidget(m_field);
        m_error = new QLabel(this);
        m_error->setObjectName(QStringLiteral("minor-mode-pin-error"));
        m_error->setTextFormat(Qt::PlainText);
        m_error->setAlignment(Qt::AlignCenter);
        QPalette ep = m_error->palette();
        ep.setColor(QPalette::WindowText, theme.tokens.dangerForeground);
        m_error->setPalette(ep);
        m_error->hide();
        column->addWidget(m_error);
        auto *ok = new QPushButton(trKey(QStringLiteral("common.confirm")), this);
        ok->setObjectName(QStringLiteral("minor-mode-pin-submit"));
        ok->setCursor(Qt::PointingHandCursor);
        ok->setFixedHeight(48);
        ok->setStyleSheet(
            QStringLiteral("QPushButton { border: none; border-radius: 24px; color: %1; background: %2; "
                           "font-size: 15px; font-weight: 600; }")
                .arg(theme.tokens.surface.name(), theme.tokens.accent.name()));
        connect(ok, &QPushButton::clicked, this, [this] { submit(); });
        column->addWidget(ok);
        refreshTitle();
    }

protected:
    // The field takes the focus once the sheet is on screen; asked for before, it would be lost
    // when the route takes the focus as it opens.
    void showEvent(QShowEvent *event) override
    {
        QWidget::showEvent(event);
        // The field is also the timer's context, so the call is dropped if the sheet is destroyed
        // first.
        QTimer::singleShot(0, m_field, [field = m_field] { field->setFocus(Qt::PopupFocusReason); });
    }

private:
    // The confirm title shows only while a first entry waits for its repetition.
    void refreshTitle() { m_heading->setText(m_first && m_confirmTitle ? *m_confirmTitle : m_title); }
    // Takes a translation key, not a text; nullopt clears and hides the label.
    void setError(const std::optional<QString> &key)
    {
        m_error->setText(key ? trKey(*key) : QString());
        m_error->setVisible(key.has_value());
    }
    // Handles both steps of the entry. When a PIN is being set, 1234 is kept in m_first and the
    // field is emptied; a second 1234 pops the route with it, while 1235 shows the mismatch,
    // forgets the first entry and starts over. A malformed entry changes neither m_first nor the
    // field, so it can be completed in place.
    void submit()
    {
        const QString pin = m_field->text().trimmed();
        if (!MinorModeService::isValidPin(pin)) {
            setError(QStringLiteral("minorMode.pin.invalid"));
            return;
        }
        if (m_confirmTitle && !m_first) {
            m_first = pin;
            setError(std::nullopt);
        } else if (!m_confirmTitle || pin == m_first) {
            // The route is held weakly and may already be gone. Returning here skips the reset
            // below, as the sheet is finished once it has popped.
            if (m_route)
                m_route->pop(pin);
            return;
        } else {
            setError(QStringLiteral("minorMode.pin.mismatch"));
            m_first.reset();
        }
        m_field->clear();
        m_field->setFocus();
        refreshTitle();
    }

    QPointer<OverlayRoute> m_route;
    QString m_title;
    std::optional<QString> m_confirmTitle;
    // The first of two entries; empty before it is given and again after a mismatch.
    std::optional<QString> m_first;
    QLabel *m_heading;
    QLineEdit *m_field;
    QLabel *m_error;
};

} // namespace

// Completes with the PIN, or with nullopt when the sheet closes without one or fails, so callers
// have a single case for "no PIN" and see no error. The titles are captured by value because the
// builder may run after this call has returned.
qk::Future<std::optional<QString>> showMinorModePinSheet(QWidget *context, const QString &title,
                                                         const std::optional<QString> &confirmTitle)
{
    const qk::Future<QVariant> shown = showAdaptivePopover(
        context,
        [title, confirmTitle](OverlayRoute &route) -> QWidget * {
            return new PinSheet(route, title, confirmTitle);
        },
        400, AdaptivePopoverOptions{.isScrollControlled = true, .useSafeArea = true});
    qk::Promise<std::optional<QString>> out;
    shown.onFinished([shown, out] {
        // The result is read only when there is no error. An invalid variant is not a string and
        // so becomes nullopt below.
        const QVariant v = shown.hasError() ? QVariant() : shown.result();
        out.setValue(v.typeId() == QMetaType::QString ? std::optional<QString>(v.toString()) : std::nullopt);
    });
    return out.future();
}

MinorModePage::MinorModePage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("MinorModePage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new PageBackBar(nullptr, trKey(QStringLiteral("minorMode.title")), true, this));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 8, 16, 24);
    column->setSpacing(16);
    auto *desc = new QLabel(trKey(QStringLiteral("minorMode.desc")), content);
    desc->setObjectName(QStringLiteral("minor-mode-desc"));
    desc->setTextFormat(Qt::PlainText);
    desc->setWordWrap(true);
    QFont df = desc->font();
    df.setPixelSize(14);
    desc->setFont(df);
    column->addWidget(desc);
    m_row = new SettingsTile(SettingsGlyph::none, QString(), content);
    m_row->setObjectName(QStringLiteral("minor-mode-switch"));
    // The state is read at the tap and not taken from the row's title. The returned futures are
    // dropped, since both paths report their outcome by toast.
    m_row->setOnTap([this] {
        auto *minor = MinorModeService::to();
        if (minor && minor->isEnabled.value())
            (void)disable();
        else
            (void)enable();
    });
    column->addWidget(new SettingsGroup({m_row}, content));
    column->addStretch(1);
    outer->addWidget(new AdaptiveContentWidth(content), 1);
    // Keeps the row right when the mode is changed from elsewhere too.
    if (auto *minor = MinorModeService::to())
        minor->isEnabled.listen(this, [this] { refresh(); });
    followTheme(this, [this, desc] {
        QPalette pal = desc->palette();
        pal.setColor(QPalette::WindowText, ViewTheme::current().tokens.textSecondary);
        desc->setPalette(pal);
        update();
    });
    // The row was made with an empty title and gets its first one here.
    refresh();
}

void MinorModePage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), settingsBackgroundColor());
}

// Without the service the row offers to enable, and a tap then does nothing, as enable() returns
// at once.
void MinorModePage::refresh()
{
    auto *minor = MinorModeService::to();
    const bool on = minor && minor->isEnabled.value();
    m_row->setTitle(trKey(on ? QStringLiteral("minorMode.disable") : QStringLiteral("minorMode.enable")));
    m_row->setDestructive(on);
}

void MinorModePage::toast(const QString &message)
{
    SnackbarOptions options;
    options.title = trKey(QStringLiteral("minorMode.title"));
    options.durationMs = 2000;
    // Replaces a toast still on screen, so quick repeated attempts do not queue up messages.
    options.closePrevious = true;
    showAppSnackbar(this, message, options);
}

// Rounds the remaining time up to whole minutes and keeps it within 1 to 60: 61 seconds give (61 +
// 59) / 60 = 2, and 60 give 1. A time already past, or none at all, also gives 1, so the message
// never says 0 minutes.
int MinorModePage::lockMinutes(const std::optional<QDateTime> &lockedUntil)
{
    if (!lockedUntil)
        return 1;
    const int64_t seconds = (lockedUntil->toMSecsSinceEpoch() - qk::Clock::instance().nowMs()) / 1000;
    return int(std::clamp<int64_t>((seconds + 59) / 60, 1, 60));
}

qk::Future<void> MinorModePage::enable()
{
    auto *minor = MinorModeService::to();
    if (!minor)
        return qk::Future<void>::ready();
    // Page and service are passed as arguments, not captured. A coroutine keeps its parameters in
    // its own frame, while captures live in the lambda object, which is a temporary and gone once
    // this statement ends. The page is held weakly; the service is a plain pointer and has to
    // outlive the waits.
    return qk::toFuture([](QPointer<MinorModePage> self, MinorModeService *minor) -> QCoro::Task<void> {
        const bool hasPin = minor->hasPin.value();
        // With a PIN already set it is asked for once; otherwise a new one is chosen and must be
        // repeated.
        const qk::Future<std::optional<QString>> asked =
            hasPin ? showMinorModePinSheet(self, trKey(QStringLiteral("minorMode.pin.enter")))
                   : showMinorModePinSheet(self, trKey(QStringLiteral("minorMode.pin.set")),
                                           trKey(QStringLiteral("minorMode.pin.confirm")));
        const std::optional<QString> pin = co_await asked;
        // A cancelled sheet or a closed page ends the attempt before the service is asked, so
        // nothing changes.
        if (!pin || !self)
            co_return;
        const qk::Future<bool> enabled = minor->enableWithPin(*pin);
        const bool on = co_await enabled;
        if (!on) {
            if (self)
                self->toast(trKey(QStringLiteral("minorMode.pin.incorrect")));
            co_return;
        }
        // Runs even if the page was closed meanwhile, because the mode is on by now; only the
        // toast needs the page. It is awaited first, so the toast appears after the sweep has
        // ended.
        const qk::Future<void> swept = sweepExplicitPlayback();
        co_await swept;
        if (self)
            self->toast(trKey(QStringLiteral("minorMode.enabled.toast")));
    }(this, minor));
}

qk::Future<void> MinorModePage::disable()
{
    auto *minor = MinorModeService::to();
    if (!minor)
        return qk::Future<void>::ready();
    // Checked before the sheet opens, so during a lock the user sees the remaining minutes instead
    // of being asked for a PIN.
    const MinorModeDisableAttemptResult state = minor->disableAttemptState();
    if (state.status == MinorModeDisableAttemptStatus::locked) {
        toast(trParams(QStringLiteral("minorMode.locked"),
                       {{QStringLiteral("minutes"), QString::number(lockMinutes(state.lockedUntil))}}));
        return qk::Future<void>::ready();
    }
    return qk::toFuture([](QPointer<MinorModePage> self, MinorModeService *minor) -> QCoro::Task<void> {
        const qk::Future<std::optional<QString>> asked =
            showMinorModePinSheet(self, trKey(QStringLiteral("minorMode.pin.enter")));
        const std::optional<QString> pin = co_await asked;
        if (!pin || !self)
            co_return;
        const qk::Future<MinorModeDisableAttemptResult> tried = minor->disableWithPin(*pin);
        const MinorModeDisableAttemptResult result = co_await tried;
        // The attempt has already been made and counts whether or not the page is still there;
        // what follows is only messages.
        if (!self)
            co_return;
        switch (result.status) {
        case MinorModeDisableAttemptStatus::success:
            self->toast(trKey(QStringLiteral("minorMode.disabled.toast")));
            break;
        // Can come up although the check above passed, when the lock set in while the sheet was
        // open or with this attempt.
        case MinorModeDisableAttemptStatus::locked:
            self->toast(
                trParams(QStringLiteral("minorMode.locked"),
                         {{QStringLiteral("minutes"), QString::number(lockMinutes(result.lockedUntil))}}));
            break;
        case MinorModeDisableAttemptStatus::incorrect:
        // Any answer other than success or a lock leaves the mode on, so it gets the same message
        // as a wrong PIN.
        case MinorModeDisableAttemptStatus::ready:
            self->toast(trKey(QStringLiteral("minorMode.pin.incorrect")));
            break;
        }
    }(this, minor));
}
