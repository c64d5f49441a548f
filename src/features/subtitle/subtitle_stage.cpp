/*
 * Picks what the subtitle pane shows for the current episode and swaps the widget when the answer
 * changes. SubtitleStage listens to the session, the controller, the settings, the now-playing
 * value and the transcribable flags; a change queues one rebuild, which asks chooseFace for a face
 * and then updates the existing widget or deletes it and builds another. The artwork face can
 * carry a chip or spinner as overlay, and the rows face a DegradeHint that sends a translation
 * request. The now-playing observable is held by plain pointer and must outlive these widgets,
 * while the controller is held through QPointer and tested for null.
 */
#include "features/subtitle/subtitle_stage.h"

#include "app/localization/translator.h"
#include "features/auth/require_login.h"
#include "features/discover/discover_shared_views.h"
#include "features/player/subtitle_controller.h"
#include "features/show_detail/show_page_controls.h"
#include "features/subtitle/subtitle_labels.h"
#include "features/subtitle/subtitle_list.h"
#include "features/subtitle/transcription_views.h"
#include "platform/registry.h"
#include "services/api/api_exception.h"
#include "services/api/podcast_debug_api.h"
#include "services/auth/auth_controller.h"
#include "services/dev_mode/dev_mode_service.h"
#include "services/subtitle/subtitle_settings_service.h"
#include "services/transcription/show_transcribable_store.h"
#include "services/transcription/transcription_controller.h"
#include "widgets/app_snackbar.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/state_views.h"
#include "widgets/view_theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <QCoroTask>

namespace {

constexpr int kChipHeight = 36;

QFont chipFont()
{
    QFont f = QApplication::font();
    f.setPixelSize(13);
    f.setWeight(QFont::Medium);
    return f;
}

void paintPill(QPainter &p, const QRectF &r, const ViewTheme &t)
{
    // The shadow goes down before the fill, so the body covers its inner part and only the blurred
    // edge shows. A radius of half the height makes the ends half circles: a 35 px high rect gets
    // 17.5.
    p.setRenderHint(QPainter::Antialiasing);
    paintSoftShadow(p, r, r.height() / 2, withOpacity(QColor(t.tokens.textPrimary), 0.12), QPointF(0, 2), 8);
    p.setPen(QPen(t.tokens.separator, 1));
    p.setBrush(withOpacity(t.tokens.surface, 0.96));
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

// The sign-in face: a captions badge, the prompt and the accent sign-in button.
QWidget *loginPrompt()
{
    const ViewTheme t = ViewTheme::current();
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("subtitle-login-prompt"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(32, 0, 32, 0);
    // Equal stretches above and below keep the prompt vertically centred.
    column->addStretch(1);
    auto *badge = new QLabel(view);
    const qreal dpr = qApp->devicePixelRatio();
    // The pixmap has 72 px times the device ratio, so 144 x 144 at ratio 2. Setting that ratio on
    // it lets the drawing below keep 72 px logical coordinates and stay sharp.
    QPixmap pm(QSize(72, 72) * dpr);
    pm.setDevicePixelRatio(dpr);
    // A new pixmap holds undefined pixels, so the corners outside the circle have to be cleared.
    pm.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the label.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(t.tokens.accentTint);
        p.drawEllipse(QRectF(0, 0, 72, 72));
        Glyphs::paint(p, AppIcons::Glyph::captionsBubble, QRectF(21, 21, 30, 30), t.tokens.accent);
    }
    badge->setPixmap(pm);
    column->addWidget(badge, 0, Qt::AlignHCenter);
    column->addSpacing(18);
    auto *text = subtitleLabel(trKey(QStringLiteral("subtitle.loginRequired")), 18, QFont::Bold,
                               t.tokens.textPrimary, view);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addSpacing(20);
    auto *button = new PillButton(std::nullopt, trKey(QStringLiteral("auth.entry.login")),
                                  PillButton::Style::filled, [] { (void)requireLogin(); });
    button->setObjectName(QStringLiteral("subtitle-login"));
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

// A missing service counts as the switch being off, so without it the hint offers no link.
bool translationSwitchOn()
{
    auto *dev = qk::Registry::instance().tryFind<DevModeService>();
    return dev && dev->translateEpisodeEnabled();
}

} // namespace

// ---- AligningChip ----

AligningChip::AligningChip(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("subtitle-aligning-chip"));
    auto *spinner = new AppSpinner(14, 2, this);
    // Placed by hand because the chip has no layout: (36 - 14) / 2 puts the spinner 11 px from the
    // top.
    spinner->move(14, (kChipHeight - 14) / 2);
    setFixedSize(sizeHint());
    followTheme(this);
}

// Adds left padding 14, spinner 14, gap 8, the text and right padding 16, so a 100 px text gives
// 152 px. The constructor places the spinner at 14 and paintEvent starts the text at 14 + 14 + 8 =
// 36; all three places must change together.
QSize AligningChip::sizeHint() const
{
    const int text = QFontMetrics(chipFont()).horizontalAdvance(trKey(QStringLiteral("subtitle.aligning")));
    return {14 + 14 + 8 + text + 16, kChipHeight};
}

void AligningChip::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    // The half-pixel inset puts the 1 px outline on pixel centres, so it stays crisp and is not
    // cut off at the widget's edge.
    paintPill(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), t);
    p.setFont(chipFont());
    p.setPen(t.tokens.textPrimary);
    // Only 14 px is kept free on the right although sizeHint reserves 16, which leaves the text 2
    // px of slack for rounding.
    p.drawText(QRectF(36, 0, width() - 36 - 14, height()), Qt::AlignVCenter | Qt::AlignLeft,
               trKey(QStringLiteral("subtitle.aligning")));
}

// ---- RetryChip ----

RetryChip::RetryChip(std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent)
    , m_onRetry(std::move(onRetry))
{
    setObjectName(QStringLiteral("subtitle-retry-chip"));
    setCursor(Qt::PointingHandCursor);
    // Tab can focus the chip but a click does not, so the focus ring appears for keyboard use.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(trKey(QStringLiteral("subtitle.loadFailed")));
    setFixedSize(sizeHint());
    followTheme(this);
}

// The same sum as the aligning chip's with a 16 px icon: the text starts at 14 + 16 + 8 = 38, the
// offset paintEvent uses.
QSize RetryChip::sizeHint() const
{
    const int text = QFontMetrics(chipFont()).horizontalAdvance(trKey(QStringLiteral("subtitle.loadFailed")));
    return {14 + 16 + 8 + text + 16, kChipHeight};
}

void RetryChip::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paintPill(p, r, t);
    if (hasFocus()) {
        p.setPen(QPen(t.scheme.error, 1.5));
        p.setBrush(Qt::NoBrush);
        // Inset by 1 px with a radius 1 px smaller, the ring runs parallel to the pill's outline.
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), r.height() / 2 - 1, r.height() / 2 - 1);
    }
    Glyphs::paint(p, AppIcons::Glyph::refresh, QRectF(14, (height() - 16) / 2.0, 16, 16), t.scheme.error);
    p.setFont(chipFont());
    p.setPen(t.scheme.error);
    p.drawText(QRectF(38, 0, width() - 38 - 14, height()), Qt::AlignVCenter | Qt::AlignLeft,
               trKey(QStringLiteral("subtitle.loadFailed")));
}

void RetryChip::mouseReleaseEvent(QMouseEvent *e)
{
    // Qt sends the release to the widget that took the press even when the pointer has left it, so
    // the position test lets the user cancel by dragging off.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onRetry)
        m_onRetry();
}

void RetryChip::keyPressEvent(QKeyEvent *e)
{
    // Keys that are not handled go to the base class, which leaves them for the parent.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && m_onRetry)
        m_onRetry();
    else
        QWidget::keyPressEvent(e);
}

// ---- PlayerArtwork ----

PlayerArtwork::PlayerArtwork(qk::Rx<NowPlayingPtr> *nowPlaying, QWidget *overlay, QWidget *parent)
    : QWidget(parent)
    , m_nowPlaying(nowPlaying)
    , m_overlay(overlay)
{
    setObjectName(QStringLiteral("subtitle-artwork"));
    // Becoming the parent gives this widget ownership of the overlay. setParent also hides it, so
    // relayout has to show it again.
    if (m_overlay)
        m_overlay->setParent(this);
    if (nowPlaying)
        nowPlaying->listen(this, [this] { relayout(); });
}

// Takes the smaller of width less 80 and height less 48, then holds it to 160…320. A 400 x 300
// space gives min(320, 252) = 252, and 900 x 700 gives 652, cut to 320. A 200 x 150 space gives
// 102, raised to 160, so the cover is then taller than its space and overhangs equally at top and
// bottom.
int PlayerArtwork::sideFor(QSize space)
{
    const int side = std::min(space.width() - 80, space.height() - 48);
    return std::clamp(side, kMinSide, kMaxSide);
}

// Runs on resize and when the now-playing value changes. A new side needs a new ShowCover because
// the size goes in through its constructor; a new cover address alone is passed to the existing
// one. Without a now-playing value or a cover the address is empty, and the cover widget is still
// made.
void PlayerArtwork::relayout()
{
    const NowPlayingPtr now = m_nowPlaying ? m_nowPlaying->value() : nullptr;
    const QString url = now && now->coverUrl ? *now->coverUrl : QString();
    const int side = sideFor(size());
    if (!m_cover || side != m_side) {
        delete m_cover;
        m_cover = new ShowCover(url, side, 16, true, this);
        m_cover->setObjectName(QStringLiteral("subtitle-artwork-cover"));
        // No layout manages the cover, and a child added to an already visible parent stays hidden
        // until it is shown.
        m_cover->show();
        m_side = side;
        m_coverUrl = url;
    } else if (url != m_coverUrl) {
        m_cover->setCoverUrl(url);
        m_coverUrl = url;
    }
    m_cover->setGeometry((width() - side) / 2, (height() - side) / 2, side, side);
    if (m_overlay) {
        m_overlay->adjustSize();
        const QSize s = m_overlay->sizeHint();
        // Centred, with its lower edge 28 px above the bottom: a 36 px chip in a 400 px high pane
        // starts at y = 336.
        m_overlay->setGeometry((width() - s.width()) / 2, height() - s.height() - 28, s.width(), s.height());
        // A cover created above is stacked over its older siblings, so the overlay has to be
        // brought back to the front.
        m_overlay->raise();
        m_overlay->show();
    }
    // The shadow is painted by this widget around the cover's geometry, so it must be repainted
    // when the cover moves.
    update();
}

void PlayerArtwork::resizeEvent(QResizeEvent *)
{
    relayout();
}

void PlayerArtwork::paintEvent(QPaintEvent *)
{
    if (!m_cover)
        return;
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    paintSoftShadow(p, QRectF(m_cover->geometry()), 16, withOpacity(QColor(t.tokens.textPrimary), 0.18),
                    QPointF(0, 8), 24);
}

// ---- DegradeHint ----

DegradeHint::DegradeHint(SubtitleController *controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("subtitle-degrade-hint"));
    setFixedHeight(32);
    // Without tracking, move events arrive only while a button is held, and the cursor could not
    // change over the link.
    setMouseTracking(true);
    // text() and linkShown() read the request state and the switch afresh, so a repaint is enough
    // to change both wording and link.
    if (controller)
        m_watchers.push_back(controller->translationRequested.listen(this, [this] { update(); }));
    if (auto *dev = qk::Registry::instance().tryFind<DevModeService>())
        m_watchers.push_back(dev->translateEpisodeEnabled.listen(this, [this] { update(); }));
    followTheme(this);
}

bool DegradeHint::linkShown() const
{
    return translationSwitchOn() && m_controller && !m_controller->translationRequested();
}

// The switch being off wins over a request already made, and the prompt is what remains. The link
// can follow only the prompt.
QString DegradeHint::text() const
{
    if (!translationSwitchOn())
        return trKey(QStringLiteral("subtitle.noTranslation"));
    if (m_controller && m_controller->translationRequested())
        return trKey(QStringLiteral("subtitle.translate.requested"));
    return trKey(QStringLiteral("subtitle.translate.prompt"));
}

// Lays out icon 14, gap 6, text and link as one centred row and returns the link's part at full
// height. With width 400, text 100 and link 60 the row is 180 wide and starts at 110, so the link
// starts at 110 + 20 + 100 = 230. Painting and hit testing both use this rect, which keeps them in
// step.
QRectF DegradeHint::linkRect() const
{
    QFont f = QApplication::font();
    f.setPixelSize(12);
    QFont bold = f;
    bold.setBold(true);
    const double textW = QFontMetricsF(f).horizontalAdvance(text());
    const double linkW =
        linkShown()
            ? QFontMetricsF(bold).horizontalAdvance(trKey(QStringLiteral("subtitle.translate.action")))
            : 0;
    const double total = 14 + 6 + textW + linkW;
    const double x = (width() - total) / 2 + 20 + textW;
    return QRectF(x, 0, linkW, height());
}

void DegradeHint::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QFont f = QApplication::font();
    f.setPixelSize(12);
    const QRectF link = linkRect();
    const double textW = QFontMetricsF(f).horizontalAdvance(text());
    // Works back from the link to the row's start, in that example 230 - 100 - 20 = 110. A hidden
    // link has zero width but still a valid left edge, so this holds without it too.
    const double x = link.left() - textW - 20;
    Glyphs::paint(p, AppIcons::Glyph::info, QRectF(x, (height() - 14) / 2.0, 14, 14), t.tokens.textMuted);
    p.setFont(f);
    p.setPen(t.tokens.textMuted);
    // The extra pixel keeps rounding of the measured width from clipping the last letter.
    p.drawText(QRectF(x + 20, 0, textW + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (linkShown()) {
        QFont bold = f;
        bold.setBold(true);
        p.setFont(bold);
        p.setPen(t.tokens.accent);
        p.drawText(link.adjusted(0, 0, 1, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   trKey(QStringLiteral("subtitle.translate.action")));
    }
}

void DegradeHint::mouseMoveEvent(QMouseEvent *e)
{
    setCursor(linkShown() && linkRect().contains(e->position()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void DegradeHint::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && linkShown() && linkRect().contains(e->position()))
        trigger();
}

// Requests a translation of the controller's episode after checking the token, the API service and
// the episode id in that order. A missing token or id is reported in a toast; a missing API
// service ends the call silently. m_triggering turns further taps away until the running request
// has ended.
void DegradeHint::trigger()
{
    if (m_triggering)
        return;
    auto *dev = qk::Registry::instance().tryFind<DevModeService>();
    if (!dev || dev->debugToken().isEmpty()) {
        showAppSnackbar(this, trKey(QStringLiteral("devMode.translate.tokenMissing")));
        return;
    }
    auto *api = qk::Registry::instance().tryFind<PodcastDebugApi>();
    if (!api)
        return;
    const std::optional<QString> episodeId = m_controller ? m_controller->episodeId() : std::nullopt;
    if (!episodeId || episodeId->isEmpty()) {
        showAppSnackbar(this, trKey(QStringLiteral("devMode.translate.failed")));
        return;
    }
    // The lambda below captures nothing because its closure is gone at the end of the statement,
    // while the coroutine may still be suspended. Its parameters are kept in the coroutine frame
    // and last until it finishes.
    m_triggering = true;
    (void)qk::toFuture(
        [](QPointer<DegradeHint> self, PodcastDebugApi *api, QString episodeId) -> QCoro::Task<> {
            // The exception is kept for later, so the lifetime check and the flag reset below are
            // written once for success and failure.
            std::exception_ptr error;
            try {
                const auto sent = api->triggerEpisodeTranslation(episodeId);
                co_await sent;
            } catch (...) {
                error = std::current_exception();
            }
            // The hint can be deleted during the wait, for instance when the stage builds another
            // face, so no member may be touched before this test.
            if (!self)
                co_return;
            // Cleared whatever the outcome, so a failed request can be tried again.
            self->m_triggering = false;
            if (!error) {
                if (self->m_controller)
                    self->m_controller->markTranslationRequested();
                co_return;
            }
            bool unauthorized = false;
            try {
                std::rethrow_exception(error);
            } catch (const ApiException &e) {
                // Status 401 selects the unauthorized text; other statuses and other exception
                // types leave the general failure text.
                unauthorized = e.statusCode == 401;
            } catch (...) {
            }
            // Toasts only while the hint is still shown.
            if (self->isVisible())
                showAppSnackbar(self, trKey(unauthorized ? QStringLiteral("devMode.translate.unauthorized")
                                                         : QStringLiteral("devMode.translate.failed")));
        }(QPointer<DegradeHint>(this), api, *episodeId));
}

// ---- SubtitleStage ----

SubtitleStage::SubtitleStage(qk::Rx<NowPlayingPtr> *nowPlaying, SubtitleController *controller,
                             QWidget *parent)
    : QWidget(parent)
    , m_nowPlaying(nowPlaying)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("subtitle-stage"));
    // rebuild adds the face through layout(), so the layout has to exist before the first call.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto changed = [this] { scheduleRebuild(); };
    if (auto *auth = AuthController::to())
        m_watchers.push_back(auth->session.listen(this, changed));
    if (controller) {
        m_watchers.push_back(controller->aligning.listen(this, changed));
        m_watchers.push_back(controller->sentences.listen(this, changed));
        m_watchers.push_back(controller->isLoading.listen(this, changed));
        m_watchers.push_back(controller->loadFailed.listen(this, changed));
        m_watchers.push_back(controller->hasTranslation.listen(this, changed));
    }
    if (auto *settings = SubtitleSettingsService::maybe()) {
        m_watchers.push_back(settings->mode.listen(this, changed));
        m_watchers.push_back(settings->textSize.listen(this, changed));
    }
    if (nowPlaying)
        m_watchers.push_back(nowPlaying->listen(this, changed));
    if (auto *shows = ShowTranscribableStore::maybe())
        m_watchers.push_back(shows->flags.listen(this, changed));
    followTheme(this, [this] {
        // Faces built from theme colours are built again.
        m_built = false;
        // With m_built cleared the reuse path is skipped, so even an unchanged face is replaced,
        // and at once instead of through the queue.
        rebuild();
    });
    rebuild();
}

// Cancels the subscriptions while the stage's members still exist, so a later change cannot reach
// a half-destroyed stage.
SubtitleStage::~SubtitleStage()
{
    for (auto &w : m_watchers)
        w.cancel();
}

void SubtitleStage::scheduleRebuild()
{
    // One rebuild per turn, however many inputs changed together.
    if (m_rebuildQueued)
        return;
    // Queueing also lets a tap handler return before rebuild deletes the widget it belongs to, as
    // with the retry chip. Qt drops the pending call if the stage is destroyed first.
    m_rebuildQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Reset before the rebuild, so a change raised while it runs can queue another pass.
            m_rebuildQueued = false;
            rebuild();
        },
        Qt::QueuedConnection);
}

// The first matching test wins, so their order is the priority of the faces. Without an auth
// service the sign-in test is skipped, and without a controller the plain artwork is shown.
SubtitleFace SubtitleStage::chooseFace() const
{
    auto *auth = AuthController::to();
    if (auth && !auth->isLoggedIn())
        return SubtitleFace::signIn;
    if (!m_controller)
        return SubtitleFace::basic;
    if (m_controller->aligning())
        return SubtitleFace::aligning;
    auto *settings = SubtitleSettingsService::maybe();
    const SubtitleDisplayMode mode = settings ? settings->mode() : SubtitleDisplayMode::bilingual;
    const bool empty = m_controller->sentences().isEmpty();
    // Mode off hides existing sentences behind the artwork, but does not hide the transcription
    // faces: with no sentences, no load running and no failure they appear in whatever mode. While
    // loading or after a failure the basic face is chosen instead, so that its ring or retry chip
    // can show.
    if (empty || mode == SubtitleDisplayMode::off) {
        if (empty && !m_controller->isLoading() && !m_controller->loadFailed() &&
            TranscriptionController::maybe()) {
            const NowPlayingPtr now = m_nowPlaying ? m_nowPlaying->value() : nullptr;
            const QString showId = now ? now->showId : QString();
            if (auto *shows = ShowTranscribableStore::maybe(); shows && !showId.isEmpty()) {
                // Asked for before the flag is read. The stage listens to the store's flags, so a
                // change to them runs this choice again. An empty show id skips the lookup and
                // leads to the request face.
                shows->ensure(showId);
                if (!shows->transcribableFor(showId))
                    return SubtitleFace::transcriptionUnsupported;
            }
            return SubtitleFace::transcriptionRequest;
        }
        return SubtitleFace::basic;
    }
    return SubtitleFace::rows;
}

// Keeps the current widget when it can still serve and replaces it otherwise. The inputs are read
// afresh on each call, so it does not matter which observable caused it.
void SubtitleStage::rebuild()
{
    const SubtitleFace face = chooseFace();
    auto *settings = SubtitleSettingsService::maybe();
    const SubtitleDisplayMode mode = settings ? settings->mode() : SubtitleDisplayMode::bilingual;
    const double scale =
        SubtitleTextSizes::scale(settings ? settings->textSize() : SubtitleTextSize::standard);
    const bool loading = m_controller && m_controller->isLoading();
    const bool failed = m_controller && m_controller->loadFailed();
    // Packs what the artwork's overlay depends on into one number: 0 idle, 1 loading, 2 failed, 3
    // both.
    const int basicKey = (loading ? 1 : 0) | (failed ? 2 : 0);
    const bool hintWanted =
        m_controller &&
        (mode == SubtitleDisplayMode::bilingual || mode == SubtitleDisplayMode::translation) &&
        !m_controller->hasTranslation();

    if (m_built && face == m_face) {
        if (face == SubtitleFace::rows && m_list) {
            // The list keeps its place and linger across rebuilds.
            m_list->setMode(mode);
            m_list->setScale(scale);
            // Only a difference between wanted and present hint changes anything; index 0 puts a
            // new one above the list.
            if (hintWanted != (m_hint != nullptr)) {
                if (m_hint) {
                    delete m_hint;
                    m_hint = nullptr;
                } else {
                    m_hint = new DegradeHint(m_controller, m_content);
                    static_cast<QVBoxLayout *>(m_content->layout())->insertWidget(0, m_hint);
                }
            }
            return;
        }
        // The basic face has its overlay fixed at construction, so it must be built again when the
        // key changes: from 1 to 2, a failed load replaces the ring with the retry chip.
        if (face != SubtitleFace::basic || basicKey == m_basicKey)
            return;
    }
    m_built = true;
    m_face = face;
    m_basicKey = basicKey;
    // The list and the hint are children of the content and die with it, so their pointers are
    // cleared too; otherwise the reuse path would call into deleted widgets.
    delete m_content;
    m_content = nullptr;
    m_list = nullptr;
    m_hint = nullptr;
    switch (face) {
    case SubtitleFace::signIn:
        m_content = loginPrompt();
        break;
    case SubtitleFace::aligning:
        m_content = new PlayerArtwork(m_nowPlaying, new AligningChip);
        break;
    case SubtitleFace::transcriptionRequest:
        m_content = new TranscriptionRequestView(TranscriptionController::maybe());
        break;
    case SubtitleFace::transcriptionUnsupported:
        m_content = new TranscriptionUnsupportedView;
        break;
    case SubtitleFace::basic: {
        QWidget *overlay = nullptr;
        // Loading is tested before failure, so key 3 shows the ring and not the retry chip.
        if (loading) {
            overlay = new AppSpinner(24, 2.5);
            overlay->setObjectName(QStringLiteral("subtitle-loading-ring"));
        } else if (failed) {
            // The lambda holds a copy of the QPointer, which turns null if the controller is
            // destroyed before the tap.
            overlay = new RetryChip([c = m_controller] {
                if (c)
                    c->retry();
            });
        }
        m_content = new PlayerArtwork(m_nowPlaying, overlay);
        break;
    }
    case SubtitleFace::rows: {
        m_content = new QWidget;
        auto *column = new QVBoxLayout(m_content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        if (hintWanted) {
            m_hint = new DegradeHint(m_controller, m_content);
            column->addWidget(m_hint);
        }
        m_list = new SubtitleList(m_controller, mode, scale, m_content);
        column->addWidget(m_list, 1);
        break;
    }
    }
    // Adding the face to the layout also makes the stage its parent and owner.
    layout()->addWidget(m_content);
}
