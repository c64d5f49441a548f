/*
 * Builds the correction form, keeps its submit button in step with the two text fields and sends
 * the result through the subtitle controller. Each edit runs refresh(), which hands canSubmit()
 * and the m_submitting flag to the button, and a press on the button leads into submit(). That
 * raises the flag, waits for the controller, then closes the route or lowers the flag for another
 * try. showSubtitleCorrectionSheet() is the way in: it waits for sign-in before it opens the
 * sheet. Widgets can vanish during these waits, so the coroutines hold them in QPointers.
 */
#include "features/subtitle/subtitle_correction_sheet.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "features/auth/require_login.h"
#include "features/player/subtitle_controller.h"
#include "features/subtitle/subtitle_labels.h"
#include "services/api/api_exception.h"
#include "services/auth/auth_controller.h"
#include "widgets/app_snackbar.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/overlay_route.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/view_theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <QCoroTask>

namespace {

QLabel *textLabel(const QString &text, int px, bool bold, const QColor &color, QWidget *parent)
{
    return subtitleLabel(text, px, bold ? QFont::Bold : QFont::Normal, color, parent);
}

// The accent submit button; a small ring replaces its label while the correction is sent.
class SubmitButton : public QWidget
{
public:
    // The button starts with m_enabled false but a hand cursor; the sheet's first refresh() brings
    // the two in line.
    SubmitButton(std::function<void()> onTap, QWidget *parent)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("subtitle-correction-submit"));
        setFixedHeight(46);
        setCursor(Qt::PointingHandCursor);
        // Tab reaches the button, but a click leaves the focus in the text field.
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(trKey(QStringLiteral("subtitleCorrection.submit")));
        // resizeEvent() centres the ring with the same 18 px, so the two numbers must change
        // together.
        m_ring = new AppSpinner(18, 2, this);
        m_ring->hide();
    }
    // While a correction is sent the sheet passes enabled false and busy true. The two are kept
    // apart because painting treats them differently: busy keeps the full accent, merely disabled
    // fades it.
    void setState(bool enabled, bool busy)
    {
        m_enabled = enabled;
        m_busy = busy;
        m_ring->setVisible(busy);
        setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    bool isActive() const { return m_enabled; }

protected:
    // At a width of 300 and the fixed height of 46 the ring goes to (141, 14).
    void resizeEvent(QResizeEvent *) override { m_ring->move((width() - 18) / 2, (height() - 18) / 2); }
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel comes off each side, so the 46 px height becomes 45 and the radius of 22.5
        // gives fully round ends.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(m_enabled || m_busy ? t.tokens.accent : withOpacity(t.tokens.accent, 0.4));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        // The focus ring lies 1.5 px further in and its radius shrinks by the same amount, 22.5 to
        // 21, so both outlines stay parallel.
        if (hasFocus()) {
            p.setPen(QPen(t.tokens.textPrimary, 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), r.height() / 2 - 1.5, r.height() / 2 - 1.5);
        }
        // The spinner takes the centre while busy, so the label must not be drawn beneath it.
        if (m_busy)
            return;
        QFont f = QApplication::font();
        f.setPixelSize(15);
        f.setBold(true);
        p.setFont(f);
        p.setPen(withOpacity(t.scheme.onPrimary, m_enabled ? 1.0 : 0.75));
        p.drawText(rect(), Qt::AlignCenter, trKey(QStringLiteral("subtitleCorrection.submit")));
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // A release outside the button cancels the press. m_enabled has to be tested here because
        // the widget is never disabled in Qt's sense and still receives mouse events.
        if (e->button() == Qt::LeftButton && m_enabled && rect().contains(e->position().toPoint()) && m_onTap)
            m_onTap();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        // An inactive button passes even Enter and Space to the base class, which leaves them for
        // the parent widget.
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) &&
            m_enabled && m_onTap)
            m_onTap();
        else
            QWidget::keyPressEvent(e);
    }

private:
    std::function<void()> m_onTap;
    AppSpinner *m_ring;
    bool m_enabled = false;
    bool m_busy = false;
};

QLineEdit *field(const QString &text, const QString &key, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(key);
    edit->setMinimumHeight(40);
    QFont f = QApplication::font();
    f.setPixelSize(15);
    edit->setFont(f);
    const ViewTheme t = ViewTheme::current();
    // The separator is written with its alpha channel, so a translucent colour survives the trip
    // through the style sheet; the other three are written as plain RGB.
    edit->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 10px; padding: 0 10px;"
                       " background: %2; color: %3; }"
                       "QLineEdit:focus { border: 1.5px solid %4; }")
            .arg(t.tokens.separator.name(QColor::HexArgb), t.tokens.pageBackground.name(),
                 t.tokens.textPrimary.name(), t.tokens.accent.name()));
    return edit;
}

} // namespace

// The sheet keeps its own copy of the sentence, so the correction refers to the line as it was
// when the sheet opened, even if the controller's list changes meanwhile.
SubtitleCorrectionSheet::SubtitleCorrectionSheet(SubtitleController *controller, const Sentence &sentence,
                                                 bool isOrigin, const QString &selectedText, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_sentence(sentence)
    , m_isOrigin(isOrigin)
{
    setObjectName(QStringLiteral("subtitle-correction-sheet"));
    const ViewTheme t = ViewTheme::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(0);
    column->addWidget(
        textLabel(trKey(QStringLiteral("subtitleCorrection.title")), 17, true, t.tokens.textPrimary, this));
    // A missing translation counts as empty text, and then the context line is left out together
    // with its spacing.
    const QString context = isOrigin ? sentence.text : sentence.translation.value_or(QString());
    if (!context.isEmpty()) {
        column->addSpacing(8);
        auto *line = textLabel(context, 14, false, t.tokens.textSecondary, this);
        line->setObjectName(QStringLiteral("subtitle-correction-context"));
        column->addWidget(line);
    }
    column->addSpacing(16);
    column->addWidget(
        textLabel(trKey(QStringLiteral("subtitleCorrection.from")), 13, true, t.tokens.textSecondary, this));
    column->addSpacing(6);
    m_from = field(selectedText, QStringLiteral("subtitle-correction-from"), this);
    column->addWidget(m_from);
    column->addSpacing(12);
    column->addWidget(
        textLabel(trKey(QStringLiteral("subtitleCorrection.to")), 13, true, t.tokens.textSecondary, this));
    column->addSpacing(6);
    // Both fields start with the same text, so "from" equals "to" and nothing can be submitted
    // until one of them is edited.
    m_to = field(selectedText, QStringLiteral("subtitle-correction-to"), this);
    column->addWidget(m_to);
    column->addSpacing(16);
    column->addWidget(
        textLabel(trKey(QStringLiteral("subtitleCorrection.scope")), 13, true, t.tokens.textSecondary, this));
    column->addSpacing(8);
    auto *scopes = new AppSegmentedControl<SubtitleCorrectionScope>(
        {{SubtitleCorrectionScope::sentence, trKey(QStringLiteral("subtitleCorrection.scope.sentence")),
          QStringLiteral("subtitle-correction-scope-sentence")},
         {SubtitleCorrectionScope::episode, trKey(QStringLiteral("subtitleCorrection.scope.episode")),
          QStringLiteral("subtitle-correction-scope-episode")},
         {SubtitleCorrectionScope::show, trKey(QStringLiteral("subtitleCorrection.scope.show")),
          QStringLiteral("subtitle-correction-scope-show")}},
        m_scope, [this](SubtitleCorrectionScope scope) { setScope(scope); }, true);
    scopes->setObjectName(QStringLiteral("subtitle-correction-scope"));
    column->addWidget(scopes);
    column->addSpacing(12);
    column->addWidget(
        textLabel(trKey(QStringLiteral("subtitleCorrection.hint")), 12, false, t.tokens.textTertiary, this));
    column->addSpacing(16);
    m_submit = new SubmitButton([this] { submit(); }, this);
    column->addWidget(m_submit);
    connect(m_from, &QLineEdit::textChanged, this, &SubtitleCorrectionSheet::refresh);
    connect(m_to, &QLineEdit::textChanged, this, &SubtitleCorrectionSheet::refresh);
    followTheme(this);
    // refresh() reaches the button through m_submit, so it may only run once the button exists.
    refresh();
}

// Only the blank test trims. "a " to "a" can be submitted, since the exact texts differ; "  " to
// "a" cannot. An empty "to" is accepted as long as "from" is not blank.
bool SubtitleCorrectionSheet::canSubmit(const QString &from, const QString &to, bool submitting)
{
    return !submitting && !from.trimmed().isEmpty() && from != to;
}

bool SubtitleCorrectionSheet::canSubmit() const
{
    return canSubmit(m_from->text(), m_to->text(), m_submitting);
}

// Serves both the control's own callback and callers in code; the second step makes the control
// show a scope that was set from outside.
void SubtitleCorrectionSheet::setScope(SubtitleCorrectionScope scope)
{
    m_scope = scope;
    if (auto *control = findChild<AppSegmentedControl<SubtitleCorrectionScope> *>())
        control->setSelected(scope);
}

void SubtitleCorrectionSheet::refresh()
{
    // m_submit is declared as a plain QWidget because SubmitButton is local to this source file.
    // The cast holds as long as nothing but a SubmitButton is stored there.
    static_cast<SubmitButton *>(m_submit)->setState(canSubmit(), m_submitting);
}

void SubtitleCorrectionSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), ViewTheme::current().tokens.surface);
}

void SubtitleCorrectionSheet::submit()
{
    if (!canSubmit() || !m_controller)
        return;
    // Raised before sending, this makes canSubmit() false, so a second press or a direct call to
    // submit() returns at the guard above. Only the failure path lowers it again.
    m_submitting = true;
    refresh();
    (void)qk::toFuture([](QPointer<SubtitleCorrectionSheet> self) -> QCoro::Task<> {
        // The error is stored rather than handled in the catch block, so that both outcomes first
        // pass the check that the sheet still exists.
        std::exception_ptr error;
        try {
            // The fields and the scope are read before the wait; what the user types while it
            // lasts is not part of this request.
            const auto sent = self->m_controller->submitCorrection(
                self->m_from->text(), self->m_isOrigin, self->m_scope, self->m_sentence, self->m_to->text());
            co_await sent;
        } catch (...) {
            error = std::current_exception();
        }
        // If the sheet was destroyed during the wait, the outcome is dropped without a message,
        // even a failure.
        if (!self)
            co_return;
        if (!error) {
            // The message and the signal both need the sheet, so they come before the pop that
            // closes it.
            showAppSnackbar(self, trKey(QStringLiteral("subtitleCorrection.submitted")));
            Q_EMIT self->submitted();
            if (auto *route = OverlayRoute::of(self))
                route->pop();
            co_return;
        }
        // refresh() reads this flag, so it is lowered first. The fields keep their text and the
        // user can try again.
        self->m_submitting = false;
        self->refresh();
        bool rateLimited = false;
        try {
            // Rethrowing sorts the stored error by type; it is set here, since success has already
            // returned. An ApiException with another code, or any other exception, ends in the
            // general failure message.
            std::rethrow_exception(error);
        } catch (const ApiException &e) {
            rateLimited = e.code == 9122;
        } catch (...) {
        }
        showAppSnackbar(self, trKey(rateLimited ? QStringLiteral("subtitleCorrection.rateLimited")
                                                : QStringLiteral("subtitleCorrection.failed")));
    }(QPointer<SubtitleCorrectionSheet>(this)));
}

qk::Future<void> showSubtitleCorrectionSheet(QWidget *context, SubtitleController *controller, bool isOrigin,
                                             const QString &selectedText, const Sentence &sentence)
{
    // Everything is passed as a parameter and nothing captured: parameters live in the coroutine's
    // frame, while captures would die with the temporary lambda at the first suspension. The
    // sentence and the text are copied for the same reason.
    return qk::toFuture([](QPointer<QWidget> context, QPointer<SubtitleController> controller, bool isOrigin,
                           QString selected, Sentence sentence) -> QCoro::Task<> {
        if (AuthController::to()) {
            const auto gate = requireLogin();
            const bool signedIn = co_await gate;
            if (!signedIn)
                co_return;
        }
        // Signing in can take long enough for the page or the controller to be destroyed.
        if (!context || !controller)
            co_return;
        AdaptiveSheetOptions options;
        options.isScrollControlled = true;
        const auto closed = showAdaptiveSheet(
            context, PodcastTokens::of(context).surface,
            [controller, sentence, isOrigin, selected](OverlayRoute &) -> QWidget * {
                // The selection is trimmed, so " word " fills both fields with "word".
                return new SubtitleCorrectionSheet(controller, sentence, isOrigin, selected.trimmed());
            },
            options);
        co_await closed;
    }(QPointer<QWidget>(context), QPointer<SubtitleController>(controller), isOrigin, selectedText,
                                                                sentence));
}
