/*
 * Draws the request and unsupported faces of the subtitle pane and raises the toast that opens an
 * episode once its transcript is ready. The request view keeps its badge and texts and exchanges
 * one action widget, a button or a waiting pill, according to the controller's state. A tap asks
 * the controller for a transcript, and changes in the controller's observables lead back to
 * refreshAction, which decides what the slot holds. Errors take a separate path: they are shown as
 * a toast and then cleared on the controller.
 */
#include "features/subtitle/transcription_views.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/subtitle/subtitle_labels.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "services/language/language_settings_service.h"
#include "services/transcription/transcription_controller.h"
#include "widgets/app_snackbar.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/state_views.h"
#include "widgets/view_theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// A 72 px circle holding a 30 px captions bubble.
class BadgeCircle : public QWidget
{
public:
    BadgeCircle(bool filled, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_filled(filled)
    {
        setFixedSize(72, 72);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // One flag selects fill, icon and colour together: the request view passes true for the
        // accent look, the unsupported view false for the outlined, muted one.
        if (m_filled) {
            p.setPen(Qt::NoPen);
            p.setBrush(t.tokens.accentTint);
        } else {
            p.setPen(QPen(t.tokens.separator, 1));
            p.setBrush(t.tokens.surface);
        }
        // The inset keeps the outlined variant's 1 px pen inside the widget; the filled variant
        // shares it, so both use the same ellipse.
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        Glyphs::paint(p, m_filled ? AppIcons::Glyph::captionsBubbleFilled : AppIcons::Glyph::captionsBubble,
                      QRectF(21, 21, 30, 30), m_filled ? t.tokens.accent : t.tokens.textSecondary);
    }

private:
    bool m_filled;
};

// A 46 px pill on the surface with a small ring and a bold text.
class WaitingPill : public QWidget
{
public:
    WaitingPill(const QString &text, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_text(text)
    {
        setObjectName(QStringLiteral("transcription-waiting"));
        setAccessibleName(text);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(20, 0, 20, 0);
        row->setSpacing(10);
        row->addWidget(new AppSpinner(15, 2, this));
        auto *label = subtitleLabel(text, 15, QFont::Bold, ViewTheme::current().tokens.textPrimary, this);
        // The pill's height is fixed at 46 px, so the text has to stay on one line and the width
        // follows it.
        label->setWordWrap(false);
        label->setObjectName(QStringLiteral("transcription-waiting-text"));
        row->addWidget(label);
        setFixedHeight(46);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(t.tokens.separator, 1));
        p.setBrush(t.tokens.surface);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // After the inset the rect is 45 px high, so the radius is 22.5 and the ends are half
        // circles.
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }

private:
    QString m_text;
};

// The 200 × 50 accent button "Request subtitles".
class RequestButton : public QWidget
{
public:
    RequestButton(std::function<void()> onTap, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("transcription-request"));
        setFixedSize(200, 50);
        setCursor(Qt::PointingHandCursor);
        // Focus comes by Tab or by click, and the keys handled below work after either.
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(trKey(QStringLiteral("transcription.request")));
        setAttribute(Qt::WA_Hover);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        // The hover state is read at paint time, so the enter and leave handlers only need to ask
        // for a repaint.
        p.setBrush(underMouse() ? t.tokens.accentStrong : t.tokens.accent);
        p.drawRoundedRect(r, 25, 25);
        if (hasFocus()) {
            p.setPen(QPen(t.tokens.textPrimary, 1.5));
            p.setBrush(Qt::NoBrush);
            // The ring is inset by 2 px and its radius cut from 25 to 23, so it follows the
            // button's edge.
            p.drawRoundedRect(r.adjusted(2, 2, -2, -2), 23, 23);
        }
        QFont f = QApplication::font();
        f.setPixelSize(16);
        f.setBold(true);
        p.setFont(f);
        p.setPen(t.scheme.onPrimary);
        p.drawText(rect(), Qt::AlignCenter, trKey(QStringLiteral("transcription.request")));
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // A release outside the button does nothing, so a press can be cancelled by dragging off.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap)
            m_onTap();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && m_onTap)
            m_onTap();
        else
            QWidget::keyPressEvent(e);
    }
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    std::function<void()> m_onTap;
};

// Returns the localized name of the user's native language for the headline. Only "ja" selects
// Japanese; other values, and a missing settings service, give Simplified Chinese.
QString translationLanguageName()
{
    auto *language = qk::Registry::instance().tryFind<LanguageSettingsService>();
    const QString lang = language ? language->nativeLang() : QStringLiteral("zh-Hans");
    return trKey(lang == QStringLiteral("ja") ? QStringLiteral("language.name.ja")
                                              : QStringLiteral("language.name.zhHans"));
}

} // namespace

TranscriptionRequestView::TranscriptionRequestView(TranscriptionController *controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("transcription-request-view"));
    const ViewTheme t = ViewTheme::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 0, 32, 0);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(new BadgeCircle(true, this), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    // The language name replaces the @lang placeholder once, at construction; the view does not
    // listen for language changes, so a new name appears when it is built again.
    column->addWidget(centredSubtitleLabel(trKey(QStringLiteral("transcription.empty.headline"))
                                               .replace(QStringLiteral("@lang"), translationLanguageName()),
                                           17, 800, t.tokens.textPrimary, this));
    column->addSpacing(8);
    column->addWidget(centredSubtitleLabel(trKey(QStringLiteral("transcription.empty.hint")), 13,
                                           QFont::Normal, t.tokens.textSecondary, this));
    column->addSpacing(24);
    // The slot holds the action's place between the hint and the bottom stretch while the widget
    // inside it is exchanged.
    m_actionSlot = new QWidget(this);
    auto *slotLayout = new QHBoxLayout(m_actionSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_actionSlot, 0, Qt::AlignHCenter);
    column->addStretch(1);
    if (controller) {
        auto refresh = [this] { refreshAction(); };
        // Either value can change which action fits the current episode, so both lead to the same
        // refresh.
        m_watchers.push_back(controller->requesting.listen(this, refresh));
        m_watchers.push_back(controller->requestStatuses.listen(this, refresh));
        // Each new reason is shown once, replacing any toast, and then cleared.
        m_watchers.push_back(controller->requestError.listen(
            this, [this](const std::optional<TranscriptionRequestError> &error) {
                // An empty value must end here: clearing the error below can notify this listener
                // again, and that call has nothing to show.
                if (!error || !m_controller)
                    return;
                SnackbarOptions options;
                options.closePrevious = true;
                showAppSnackbar(this, trKey(transcriptionErrorKey(*error)), options);
                m_controller->clearError();
            }));
    }
    // Fills the slot for the first time. Without a controller this is the only call, and it leaves
    // the request button in place.
    refreshAction();
}

// Reduces the controller's state to one of four words and builds the matching widget. A request
// being sent wins over the stored status; a status other than queued or processing falls back to
// "request", so the button is offered again.
void TranscriptionRequestView::refreshAction()
{
    QString state = QStringLiteral("request");
    if (m_controller && m_controller->isRequestingCurrent()) {
        state = QStringLiteral("sending");
    } else if (m_controller) {
        const TranscriptStatus status = m_controller->currentRequestStatus();
        if (status == TranscriptStatus::queued)
            state = QStringLiteral("queued");
        else if (status == TranscriptStatus::processing)
            state = QStringLiteral("processing");
    }
    // The same state keeps its widget, so repeated notifications do not restart the spinner or
    // drop the button's keyboard focus.
    if (state == m_state && m_action)
        return;
    m_state = state;
    delete m_action;
    if (state == QStringLiteral("request")) {
        m_action = new RequestButton(
            [c = m_controller] {
                if (c)
                    (void)c->requestForCurrent();
            },
            m_actionSlot);
    } else {
        // "sending" has no text of its own: it takes the request text, now in a pill that has no
        // tap action.
        const QString key = state == QStringLiteral("queued") ? QStringLiteral("transcription.queued")
                            : state == QStringLiteral("processing")
                                ? QStringLiteral("transcription.processing")
                                : QStringLiteral("transcription.request");
        m_action = new WaitingPill(trKey(key), m_actionSlot);
    }
    // Going through the layout also makes the new widget visible when the view is already on
    // screen.
    m_actionSlot->layout()->addWidget(m_action);
}

// A fixed face: it takes no controller, watches nothing and offers no action, so it changes only
// when the stage replaces it.
TranscriptionUnsupportedView::TranscriptionUnsupportedView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("transcription-unsupported-view"));
    const ViewTheme t = ViewTheme::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(32, 0, 32, 0);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(new BadgeCircle(false, this), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    column->addWidget(centredSubtitleLabel(trKey(QStringLiteral("transcription.unsupported.title")), 17, 800,
                                           t.tokens.textPrimary, this));
    column->addSpacing(8);
    column->addWidget(centredSubtitleLabel(trKey(QStringLiteral("transcription.unsupported.hint")), 13,
                                           QFont::Normal, t.tokens.textSecondary, this));
    column->addStretch(1);
}

// Puts the episode title into the toast's heading in place of @title and uses the tap hint as its
// body. The toast is set to last 6 seconds.
void showTranscriptionReadyToast(const PendingTranscription &record)
{
    SnackbarOptions options;
    options.title =
        trKey(QStringLiteral("transcription.readyBanner")).replace(QStringLiteral("@title"), record.title);
    options.margin = QMarginsF(12, 12, 12, 12);
    options.durationMs = 6000;
    // The record is captured by value because the tap can come after the caller's object is gone.
    options.onTap = [record](AppToastController &toast) {
        toast.close();
        // The episode is put together from fields of the record, so it needs no lookup before the
        // player opens.
        RssEpisode episode(record.rssGuid, false, record.title, std::nullopt, record.durationMs,
                           record.audioUrl, QString(), record.coverUrl, false);
        AppNav::EpisodePlayerOptions open;
        open.replaceStack = true;
        (void)AppNav::openEpisodePlayer(episode, record.coverUrl, record.showId, record.showTitle, open);
    };
    // The toast is given the discover navigator and not a subtitle view, so it does not depend on
    // the pane that made the request still being open.
    showAppSnackbar(qk::Navigator::byId(AppNav::kDiscoverNav),
                    trKey(QStringLiteral("transcription.readyTapHint")), options);
}
