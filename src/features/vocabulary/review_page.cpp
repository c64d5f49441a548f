/*
 * Draws the review screen from the controller's observable state and turns taps into controller
 * calls. The watched notifiers lead to scheduleRebuild and on to rebuild, which picks one of five
 * views: loading, error, empty, card flow or settlement. While the card flow stays up, its widgets
 * are kept and only updateCard and updateRateBar run. buildFace makes one side of a card, and the
 * painted widgets read the current theme at each paint. The page uses a registered controller if
 * there is one; otherwise it registers its own and removes it on destruction.
 */
#include "features/vocabulary/review_page.h"

#include "app/localization/translator.h"
#include "features/vocabulary/vocab_controls.h"
#include "features/vocabulary/vocab_glyph_view.h"
#include "features/vocabulary/vocab_text.h"
#include "features/vocabulary/vocabulary_controller.h"
#include "features/vocabulary/vocabulary_page.h"
#include "platform/registry.h"
#include "services/api/podcast_vocab_api.h"
#include "services/dict/meadow_media.h"
#include "services/image/network_image_cache.h"
#include "widgets/app_snackbar.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using TextStyles::Role;

namespace {
constexpr int kPictureSide = 168;
// The size asked of the image cache, about three times the side shown (512 / 168 is roughly 3),
// which leaves detail for dense screens and for the crop.
constexpr int kPictureDecodeWidth = 512;

QColor onSurface(const ViewTheme &t)
{
    return t.scheme.onSurface;
}

// How one rating looks. The colours are pointers to members of PodcastTokens, not values, so each
// paint resolves them against the theme in force at that moment. key is the translation key, and
// name goes into object names.
struct RatingLook
{
    ReviewRating rating;
    const char *key;
    VocabGlyph glyph;
    QColor PodcastTokens::*fg;
    QColor PodcastTokens::*bg;
    const char *name;
};
// The order matters twice: buildCardFlow adds the buttons in this order, and buildSettlement picks
// rows by position 0, 1 and 2.
const RatingLook kRatings[] = {
    {ReviewRating::forgot, "vocabulary.review.rate.forgot", VocabGlyph::restart,
     &PodcastTokens::dangerForeground, &PodcastTokens::dangerBackground, "forgot"},
    {ReviewRating::fuzzy, "vocabulary.review.rate.fuzzy", VocabGlyph::question,
     &PodcastTokens::warningForeground, &PodcastTokens::warningBackground, "fuzzy"},
    {ReviewRating::known, "vocabulary.review.rate.known", VocabGlyph::check,
     &PodcastTokens::successForeground, &PodcastTokens::successBackground, "known"},
};

// A rating button that paints itself whole; QAbstractButton supplies the click, focus and keyboard
// behaviour.
class RateButton : public QAbstractButton
{
public:
    RateButton(const RatingLook &look, QWidget *parent)
        : QAbstractButton(parent)
        , m_look(look)
    {
        setObjectName(QStringLiteral("review-rate-") + QString::fromLatin1(look.name));
        setText(trKey(QString::fromLatin1(look.key)));
        setFixedHeight(58);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint when the pointer enters or leaves; paintEvent needs that for its
        // underMouse() tint.
        setAttribute(Qt::WA_Hover);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            p.setOpacity(0.5);
        const QColor fg = t.tokens.*m_look.fg;
        p.setPen(hasFocus() ? QPen(withOpacity(fg, 0.8), 1.5) : Qt::NoPen);
        p.setBrush(t.tokens.*m_look.bg);
        // The inset is half of the 1.5 wide focus pen, so the stroke's outer edge lands on the
        // widget's edge and is not cut off.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 18, 18);
        if (isEnabled() && (underMouse() || isDown())) {
            p.setPen(Qt::NoPen);
            // A film of the foreground colour over the finished background, twice as strong when
            // pressed as when hovered. It goes under the glyph and text, which are drawn
            // afterwards.
            p.setBrush(withOpacity(fg, isDown() ? 0.14 : 0.07));
            p.drawRoundedRect(QRectF(rect()), 18, 18);
        }
        // The glyph takes y 8 to 28 and the text box y 30 to 52, inside the fixed height of 58.
        // Taking 10 from the middle centres the glyph: at width 100 it spans x 40 to 60.
        Glyphs::paint(p, m_look.glyph, QRectF(width() / 2.0 - 10, 8, 20, 20), fg);
        p.setPen(fg);
        p.setFont(TextStyles::font(Role::labelMedium, QFont::DemiBold));
        p.drawText(QRectF(0, 30, width(), 22), Qt::AlignCenter, text());
    }

private:
    RatingLook m_look;
};

// A rounded progress bar filled to a fraction.
class ProgressTrack : public QWidget
{
public:
    explicit ProgressTrack(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(6);
        followTheme(this);
    }
    void setFraction(double f)
    {
        // Values outside the range are drawn as an empty or full bar, so paintEvent can rely on 0
        // to 1.
        m_fraction = std::clamp(f, 0.0, 1.0);
        update();
    }
    double fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(t.tokens.separator);
        p.drawRoundedRect(QRectF(rect()), 3, 3);
        if (m_fraction > 0) {
            p.setBrush(t.tokens.accent);
            // A fill above zero is at least 6 wide, the bar's own height, so its rounded ends
            // still form a full dot. At width 300 a fraction of 0.01 would be 3 and is drawn as 6.
            p.drawRoundedRect(QRectF(0, 0, std::max(6.0, width() * m_fraction), height()), 3, 3);
        }
    }

private:
    double m_fraction = 0;
};

// The card's surface: a rounded card at least 300 high.
class FaceSurface : public QWidget
{
public:
    explicit FaceSurface(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setMinimumHeight(300);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The shadow goes down first, because the card drawn next has to cover its inner part.
        paintSoftShadow(p, QRectF(rect()).adjusted(6, 6, -6, -6), 24, withOpacity(t.scheme.shadow, 0.10),
                        QPointF(0, 4), 10);
        p.setPen(QPen(withOpacity(t.tokens.separator, 0.7), 0.5));
        p.setBrush(t.tokens.surface);
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 24, 24);
    }
};

// The picture of the word, cropped to fill, with a tint box while it loads and nothing on failure.
class WordPicture : public QWidget
{
public:
    WordPicture(const QString &url, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("review-picture"));
        setFixedSize(kPictureSide, kPictureSide);
        followTheme(this);
        const qk::Future<QImage> loaded =
            NetworkImageCache::instance().load(url, QSize(kPictureDecodeWidth, kPictureDecodeWidth));
        QPointer<WordPicture> self(this);
        // The load may outlive this widget, since a face is deleted when its card changes; the
        // QPointer lets a late result be dropped. The future is captured by value so its result
        // can be read here.
        loaded.onFinished([self, loaded] {
            if (!self)
                return;
            // A null image counts as a failure too. Hiding the widget also takes it out of the
            // layout, so the answer side shows no gap.
            if (loaded.hasError() || loaded.result().isNull()) {
                self->m_failed = true;
                self->hide();
                return;
            }
            self->m_image = loaded.result();
            self->update();
        });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 12, 12);
        if (m_image.isNull()) {
            p.fillPath(clip, withOpacity(ViewTheme::current().tokens.accentTint, 0.5));
            return;
        }
        p.setClipPath(clip);
        // Scales until both sides cover the square, then centres the result. A 512 by 256 image
        // becomes 336 by 168 and is drawn from x = -84; the clip path cuts off the overhang.
        const QSize scaled = m_image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRect(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled),
                    m_image);
    }

private:
    QImage m_image;
    bool m_failed = false;
};

// The tinted background behind the context sentence; the labels are its children and paint over
// it.
class TintBox : public QWidget
{
public:
    explicit TintBox(QWidget *parent)
        : QWidget(parent)
    {
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(ViewTheme::current().tokens.accentTint, 0.6));
        p.drawRoundedRect(QRectF(rect()), 16, 16);
    }
};

} // namespace

// ---- ReviewPage ----

bool ReviewPage::canBuild()
{
    // When no controller is registered, the constructor makes one from this API and has no
    // fallback, so this is the condition to check before building a page.
    return qk::Registry::instance().isRegistered<PodcastVocabApi>();
}

ReviewPage::ReviewPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("review-page"));
    auto &registry = qk::Registry::instance();
    // A controller that is already registered is shared, and the destructor leaves it in place.
    // m_owner marks the other case, where this page registers the controller and has to remove it.
    if (auto *existing = registry.tryFind<ReviewController>()) {
        m_controller = existing;
    } else {
        m_owner = true;
        m_controller = registry.put<ReviewController>(
            std::make_unique<ReviewController>(&registry.find<PodcastVocabApi>()));
    }
    auto *host = new QWidget;
    m_stack = new QStackedLayout(host);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AdaptiveContentWidth(host, this));
    ReviewController &c = *m_controller;
    // The forgot, fuzzy and known tallies are not watched: runRate changes them between
    // reviewedCount and index, both of which are.
    for (qk::RxNotifier *n :
         {c.loading.notifier(), c.error.notifier(), c.queue.notifier(), c.index.notifier(),
          c.flipped.notifier(), c.submitting.notifier(), c.lookingUp.notifier(), c.reviewedCount.notifier()})
        connect(n, &qk::RxNotifier::changed, this, &ReviewPage::scheduleRebuild);
    followTheme(this, [this] {
        // Forgetting the kind makes rebuild create the view anew even if the state is the same.
        // Some colours are fixed when a view is built, such as the separator line and the
        // highlighted sentence in buildFace.
        m_shownKind.clear();
        scheduleRebuild();
    });
    // The first view is made directly, so the page has content before any notifier fires.
    rebuild();
}

ReviewPage::~ReviewPage()
{
    if (!m_owner)
        return;
    auto &registry = qk::Registry::instance();
    if (registry.isRegistered<VocabularyController>())
        // After the next frame, not while the page is being taken down.
        QTimer::singleShot(0, qApp, [] {
            // Looked up again when the timer fires, as the vocabulary controller may have been
            // removed by then. The callback captures nothing of the page, which no longer exists
            // at that point.
            if (auto *vocabulary = qk::Registry::instance().tryFind<VocabularyController>())
                (void)vocabulary->load();
        });
    // Compares pointers so that only this page's own controller is removed, not another one
    // registered in its place.
    if (registry.tryFind<ReviewController>() == m_controller.data())
        registry.remove<ReviewController>();
}

void ReviewPage::scheduleRebuild()
{
    // A single rating sets queue, reviewedCount, flipped, index and submitting in a row, and each
    // change arrives here. The queued flag lets them share one later rebuild, which sees the final
    // state.
    runOnceLater(this, m_rebuildQueued, [this] { rebuild(); });
}

void ReviewPage::rebuild()
{
    if (!m_controller)
        return;
    ReviewController &c = *m_controller;
    QString kind;
    // The order is a priority. Loading wins over the rest. An error is shown only when there are
    // no cards, so a failed reload over a queue of 5 keeps the cards. Empty must be tested before
    // done, because isFinished() is also true for an empty queue (0 >= 0).
    if (c.loading.value())
        kind = QStringLiteral("loading");
    else if (c.error.value() && c.total() == 0)
        kind = QStringLiteral("error");
    else if (c.total() == 0)
        kind = QStringLiteral("empty");
    else if (c.isFinished())
        kind = QStringLiteral("done");
    else
        kind = QStringLiteral("flow");
    // An unchanged kind keeps its widgets, and with them the scroll position; the card flow is
    // just brought up to date. "done" is the exception, because its numbers are fixed in labels
    // when it is built.
    if (kind == m_shownKind && kind != QLatin1String("done")) {
        if (kind == QLatin1String("flow")) {
            updateCard();
            updateRateBar();
        }
        return;
    }
    QWidget *next = nullptr;
    if (kind == QLatin1String("loading")) {
        next = new AppLoadingState;
    } else if (kind == QLatin1String("error")) {
        next = new AppErrorState(*c.error.value(), [this] {
            if (m_controller)
                (void)m_controller->load();
        });
        next->setObjectName(QStringLiteral("review-error"));
    } else if (kind == QLatin1String("empty")) {
        next = buildEmptyDue();
    } else if (kind == QLatin1String("done")) {
        next = buildSettlement();
    } else {
        next = buildCardFlow();
    }
    if (m_shown) {
        m_stack->removeWidget(m_shown);
        // Deleted on a later turn of the event loop, so a signal from one of the old view's own
        // widgets can finish first.
        m_shown->deleteLater();
    }
    m_shown = next;
    m_shownKind = kind;
    m_stack->addWidget(next);
    m_stack->setCurrentWidget(next);
    // buildCardFlow leaves the card area empty and the buttons unset, so a new flow needs the same
    // two updates as a kept one.
    if (kind == QLatin1String("flow")) {
        updateCard();
        updateRateBar();
    }
}

// Builds the frame that serves card after card: the progress row, the scrolling card area and the
// rating bar. It holds no card yet; updateCard puts one in and swaps it as the session moves on.
QWidget *ReviewPage::buildCardFlow()
{
    auto *flow = new QWidget;
    flow->setObjectName(QStringLiteral("review-card-flow"));
    auto *v = new QVBoxLayout(flow);
    v->setContentsMargins(0, 12, 0, 16);
    v->setSpacing(0);
    auto *progress = new QWidget(flow);
    progress->setObjectName(QStringLiteral("review-progress"));
    auto *ph = new QHBoxLayout(progress);
    ph->setContentsMargins(16, 0, 20, 0);
    ph->setSpacing(12);
    auto *close = new VocabRoundButton(VocabGlyph::close, 36, VocabRoundButton::Look::surface,
                                       QApplication::translate("QPlatformTheme", "Close"), progress);
    close->setObjectName(QStringLiteral("review-close"));
    connect(close, &QAbstractButton::clicked, this, &ReviewPage::close);
    ph->addWidget(close);
    auto *track = new ProgressTrack(progress);
    track->setObjectName(QStringLiteral("review-progress-bar"));
    ph->addWidget(track, 1);
    QLabel *count =
        vocabLabel(QString(), TextStyles::font(Role::labelLarge, QFont::DemiBold), onSurface, progress);
    count->setObjectName(QStringLiteral("review-progress-text"));
    ph->addWidget(count);
    // updateCard finds the bar and the count below this widget by object name, so the two names
    // set above must match the ones it looks for.
    m_progress = progress;
    v->addWidget(progress);

    auto *scroll = new QScrollArea(flow);
    scroll->setObjectName(QStringLiteral("review-card-scroll"));
    // The page's gradient shows through the card area.
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea#review-card-scroll, QScrollArea#review-card-scroll > QWidget,"
                       " QScrollArea#review-card-scroll > QWidget > QWidget { background: transparent; }"));
    scroll->setAutoFillBackground(false);
    // Lets the area grow to the height of the viewport; without this the stretches around the card
    // would have no spare space to share.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto *area = new QWidget;
    area->setAutoFillBackground(false);
    auto *av = new QVBoxLayout(area);
    av->setContentsMargins(20, 12, 20, 12);
    // This stretch and the next have nothing between them yet: updateCard inserts the card at
    // position 1, so it sits between the two.
    av->addStretch();
    m_cardHost = area;
    av->addStretch();
    scroll->setWidget(area);
    v->addWidget(scroll, 1);

    auto *rates = new QWidget(flow);
    rates->setObjectName(QStringLiteral("review-rate-bar"));
    auto *rh = new QHBoxLayout(rates);
    rh->setContentsMargins(20, 8, 20, 0);
    rh->setSpacing(10);
    // Pointers to the buttons of an earlier flow go before the new ones are added, so
    // updateRateBar reaches only the bar on show.
    m_rateButtons.clear();
    for (const RatingLook &look : kRatings) {
        auto *b = new RateButton(look, rates);
        const ReviewRating rating = look.rating;
        connect(b, &QAbstractButton::clicked, this, [this, rating] { rate(rating); });
        rh->addWidget(b, 1);
        m_rateButtons << b;
    }
    v->addWidget(rates);
    // The earlier card belonged to the previous flow and goes with it. Clearing both members makes
    // the next updateCard build a card even when the word is the same.
    m_card = nullptr;
    m_cardId.clear();
    return flow;
}

void ReviewPage::updateCard()
{
    ReviewController &c = *m_controller;
    const std::optional<PodcastVocabItem> card = c.currentCard();
    const int total = c.total();
    // Counts from one and stops at the total: index 2 of 5 shows 3/5 and fills the bar to 0.6,
    // while index 5 still shows 5/5.
    const int shown = std::min(c.index.value() + 1, total);
    if (m_progress) {
        // ProgressTrack has no Q_OBJECT macro, so findChild cannot search for that type. It is
        // found as a QWidget by name, and the cast holds only while that name belongs to a
        // ProgressTrack.
        if (auto *bar = static_cast<ProgressTrack *>(
                m_progress->findChild<QWidget *>(QStringLiteral("review-progress-bar"))))
            bar->setFraction(total == 0 ? 0 : double(shown) / total);
        if (auto *text = m_progress->findChild<QLabel *>(QStringLiteral("review-progress-text")))
            text->setText(QStringLiteral("%1/%2").arg(shown).arg(total));
    }
    if (!card || !m_cardHost)
        return;
    auto *layout = static_cast<QVBoxLayout *>(m_cardHost->layout());
    // The id decides, not the content: a refreshed copy of the same word keeps its widget and
    // takes the path further down.
    if (!m_card || m_cardId != card->id) {
        // A new card is a new view: it starts on its prompt side.
        if (m_card)
            m_card->deleteLater();
        m_cardId = card->id;
        m_card = new FlipCard(
            c.flipped.value(), buildFace(*card, false), buildFace(*card, true),
            [this] {
                // A tap only changes the controller's state. The new value comes back through the
                // flipped notifier and rebuild, and reaches the card in setFlipped below.
                if (m_controller)
                    m_controller->flip();
            },
            m_cardHost);
        m_card->setObjectName(QStringLiteral("review-card-") + card->id);
        // The revision joins what can change on the faces under the same id: the definition and
        // the lookup flag. A word without a definition goes from "|0" to "|1" while a lookup runs,
        // then to "text|0" once one is found.
        m_card->setProperty("cardRevision", QString(card->definition.value_or(QString()) + u'|' +
                                                    QString::number(c.lookingUp.value())));
        layout->insertWidget(1, m_card);
        return;
    }
    // The same card, perhaps refreshed: new faces, same turn.
    const QString revision =
        card->definition.value_or(QString()) + u'|' + QString::number(c.lookingUp.value());
    // A mere flip leaves the revision equal, so the faces are rebuilt only when their content has
    // changed.
    if (m_card->property("cardRevision").toString() != revision)
        m_card->setFaces(buildFace(*card, false), buildFace(*card, true));
    m_card->setFlipped(c.flipped.value());
    m_card->setProperty("cardRevision", revision);
}

void ReviewPage::updateRateBar()
{
    // Mirrors the guard in ReviewController::rate: a tap during a submit would be refused with
    // false, which the page reports as a failed submit. The side on show plays no part, so a card
    // can be rated without being turned.
    const bool enabled = m_controller && !m_controller->submitting.value();
    for (const auto &b : m_rateButtons)
        if (b)
            b->setEnabled(enabled);
}

// Builds one side of a card. Both sides share the tag, the word, the phonetic text and the speaker
// button; the prompt ends with a hint, the answer goes on to the picture, definition and context.
// A face is a snapshot: updateCard replaces it when the definition or the lookup flag changes.
QWidget *ReviewPage::buildFace(const PodcastVocabItem &card, bool answer)
{
    auto *face = new FaceSurface;
    face->setObjectName(answer ? QStringLiteral("review-face-answer") : QStringLiteral("review-face-prompt"));
    auto *v = new QVBoxLayout(face);
    v->setContentsMargins(24, 22, 24, 24);
    v->setSpacing(12);
    QFont tagFont = TextStyles::font(Role::labelSmall, QFont::Bold);
    tagFont.setPixelSize(10);
    tagFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    auto *tagText = new VocabTag(
        trKey(answer ? QStringLiteral("vocabulary.review.answer")
                     : QStringLiteral("vocabulary.review.prompt")),
        [](const ViewTheme &t) { return t.tokens.accentStrong; },
        [](const ViewTheme &t) { return t.tokens.accentTint; }, -1, tagFont, face);
    tagText->setObjectName(QStringLiteral("review-face-tag"));
    tagText->setContentsMargins(10, 3, 10, 3);
    v->addWidget(tagText, 0, Qt::AlignHCenter);
    QLabel *word =
        vocabLabel(card.word, TextStyles::font(Role::headlineSmall, QFont::ExtraBold), onSurface, face);
    QFont big = word->font();
    big.setPixelSize(34);
    word->setFont(big);
    word->setAlignment(Qt::AlignCenter);
    word->setWordWrap(true);
    v->addWidget(word);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch();
    const QString phon = VocabText::phonetic(card.phonetic);
    if (!phon.isEmpty())
        row->addWidget(vocabLabel(phon, TextStyles::font(Role::bodyMedium), vocabSecondaryText, face));
    auto *speak =
        new VocabRoundButton(VocabGlyph::speaker, 40, VocabRoundButton::Look::tint, card.word, face);
    speak->setObjectName(QStringLiteral("review-speak"));
    connect(speak, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            (void)m_controller->speak();
    });
    row->addWidget(speak);
    row->addStretch();
    v->addLayout(row);
    if (!answer) {
        v->addStretch();
        auto *hint = new QHBoxLayout;
        hint->setSpacing(6);
        hint->addStretch();
        hint->addWidget(makeVocabGlyphView(
            VocabGlyph::turn, 16, [] { return vocabSecondaryText(ViewTheme::current()); }, face));
        // This desktop reports no fold posture, so the card turns by taps only.
        QLabel *text = vocabLabel(trKey(QStringLiteral("vocabulary.review.tapToReveal")),
                                  TextStyles::font(Role::bodySmall), vocabSecondaryText, face);
        text->setObjectName(QStringLiteral("review-hint"));
        hint->addWidget(text);
        hint->addStretch();
        v->addLayout(hint);
        return face;
    }
    auto *line = new QWidget(face);
    line->setFixedHeight(1);
    // A plain QWidget fills itself with its palette's Window colour only when this is on, and the
    // line is nothing but that fill.
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, ViewTheme::current().tokens.separator);
    line->setPalette(pal);
    v->addWidget(line);
    // The picture, when the lexicon has one.
    if (const auto url = MeadowMedia::imageUrl(card.meadowId, card.meadowMedia))
        v->addWidget(new WordPicture(*url, face), 0, Qt::AlignHCenter);
    // Trimmed first, so a definition of blanks alone counts as missing and brings up the lookup
    // button.
    const QString definition = card.definition.value_or(QString()).trimmed();
    QLabel *def =
        definition.isEmpty()
            ? vocabLabel(
                  trKey(QStringLiteral("dict.noDefinition")), TextStyles::font(Role::bodyMedium),
                  [](const ViewTheme &t) { return t.tokens.textMuted; }, face)
            : vocabLabel(definition, TextStyles::font(Role::bodyLarge, QFont::DemiBold), onSurface, face);
    def->setObjectName(QStringLiteral("review-definition"));
    def->setAlignment(Qt::AlignCenter);
    def->setWordWrap(true);
    v->addWidget(def);
    if (definition.isEmpty()) {
        auto *llm = new VocabPillButton(trKey(QStringLiteral("dict.switchOnline")),
                                        VocabPillButton::Look::text, VocabGlyph::globe, face);
        llm->setObjectName(QStringLiteral("review-lookup"));
        // Read once, at build time. The button still follows the flag, because lookingUp is part
        // of the card's revision and a change of it builds new faces.
        llm->setEnabled(!m_controller->lookingUp.value());
        connect(llm, &QAbstractButton::clicked, this, [this] {
            if (!m_controller)
                return;
            const qk::Future<bool> looked = m_controller->lookupWithLlm();
            QPointer<ReviewPage> self(this);
            // Tied to the page and not to the button: the lookup changes the revision, so the
            // button that started it may already have been replaced when the result arrives.
            looked.onFinished([self, looked] {
                // A hidden page shows no message. hasError() is tested first, so result() is not
                // read from a failed future.
                if (self && self->isVisible() && (looked.hasError() || !looked.result()))
                    showAppSnackbar(self, trKey(QStringLiteral("dict.error.generic")));
            });
        });
        v->addWidget(llm, 0, Qt::AlignHCenter);
    }
    const QString sentence = card.contextSentence.value_or(QString()).trimmed();
    if (!sentence.isEmpty()) {
        auto *box = new TintBox(face);
        box->setObjectName(QStringLiteral("review-context"));
        auto *bv = new QVBoxLayout(box);
        bv->setContentsMargins(14, 12, 14, 12);
        bv->setSpacing(6);
        auto *s = new QLabel(
            VocabText::highlightedHtml(sentence, card.word, ViewTheme::current().tokens.accent), box);
        s->setTextFormat(Qt::RichText);
        s->setWordWrap(true);
        s->setFont(TextStyles::font(Role::bodyMedium));
        QPalette sp = s->palette();
        sp.setColor(QPalette::WindowText, ViewTheme::current().scheme.onSurface);
        s->setPalette(sp);
        bv->addWidget(s);
        // Tests whether a timestamp is present, not its value, so a sentence at 0 ms still gets
        // its source line.
        if (card.timestampMs) {
            QLabel *src = vocabLabel(trKey(QStringLiteral("vocabulary.detail.sourceEpisode")) +
                                         QStringLiteral(" · ") + VocabText::clock(*card.timestampMs),
                                     TextStyles::font(Role::labelSmall), vocabSecondaryText, box);
            src->setObjectName(QStringLiteral("review-context-source"));
            bv->addWidget(src);
        }
        v->addWidget(box);
    }
    // Takes up the spare height, so the content stays at the top when the face is taller than it
    // needs.
    v->addStretch();
    return face;
}

QWidget *ReviewPage::buildEmptyDue()
{
    auto *empty = new QWidget;
    empty->setObjectName(QStringLiteral("review-empty"));
    auto *v = new QVBoxLayout(empty);
    v->setContentsMargins(16, 12, 16, 24);
    auto *close = new VocabRoundButton(VocabGlyph::close, 36, VocabRoundButton::Look::surface,
                                       QApplication::translate("QPlatformTheme", "Close"), empty);
    close->setObjectName(QStringLiteral("review-close"));
    connect(close, &QAbstractButton::clicked, this, &ReviewPage::close);
    v->addWidget(close, 0, Qt::AlignLeft);
    v->addStretch();
    v->addWidget(makeVocabGlyphView(
                     VocabGlyph::sealCheck, 64,
                     [] { return withOpacity(ViewTheme::current().tokens.accent, 0.6); }, empty),
                 0, Qt::AlignHCenter);
    v->addSpacing(12);
    QLabel *title = vocabLabel(trKey(QStringLiteral("vocabulary.due.empty")),
                               TextStyles::font(Role::titleLarge, QFont::Bold), onSurface, empty);
    title->setAlignment(Qt::AlignCenter);
    v->addWidget(title);
    QLabel *hint = vocabLabel(trKey(QStringLiteral("vocabulary.due.emptyHint")),
                              TextStyles::font(Role::bodyMedium), vocabSecondaryText, empty);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    v->addWidget(hint);
    // With one stretch above the block and two below, it sits higher than the middle: of 300 spare
    // pixels about 100 go above and 200 below.
    v->addStretch();
    v->addStretch();
    return empty;
}

// Builds the closing summary. The numbers are read once and fixed in the labels, which is why
// rebuild makes this view again on each pass.
QWidget *ReviewPage::buildSettlement()
{
    ReviewController &c = *m_controller;
    auto *done = new QWidget;
    done->setObjectName(QStringLiteral("review-settlement"));
    auto *v = new QVBoxLayout(done);
    v->setContentsMargins(24, 24, 24, 24);
    v->setSpacing(10);
    v->addStretch();
    v->addWidget(makeVocabGlyphView(
                     VocabGlyph::sealCheck, 72, [] { return ViewTheme::current().tokens.accent; }, done),
                 0, Qt::AlignHCenter);
    QLabel *title = vocabLabel(trKey(QStringLiteral("vocabulary.review.done")),
                               TextStyles::font(Role::titleLarge, QFont::ExtraBold), onSurface, done);
    title->setAlignment(Qt::AlignCenter);
    v->addWidget(title);
    // This count equals the sum of the three tallies below, because runRate raises it together
    // with exactly one of them: 4 known, 2 fuzzy and 1 forgot give 7.
    QLabel *count =
        vocabLabel(trParams(QStringLiteral("vocabulary.review.doneCount"),
                            {{QStringLiteral("count"), QString::number(c.reviewedCount.value())}}),
                   TextStyles::font(Role::bodyMedium), vocabSecondaryText, done);
    count->setObjectName(QStringLiteral("review-done-count"));
    count->setAlignment(Qt::AlignCenter);
    v->addWidget(count);
    v->addSpacing(14);
    auto *tally = new QHBoxLayout;
    // Known first: the reverse of the rating bar.
    const std::pair<const RatingLook *, int> tallies[] = {{&kRatings[2], c.knownCount.value()},
                                                          {&kRatings[1], c.fuzzyCount.value()},
                                                          {&kRatings[0], c.forgotCount.value()}};
    // Each cell takes its colour and wording from the same row as the rating button, so the two
    // cannot drift apart.
    for (const auto &[look, n] : tallies) {
        auto *cell = new QVBoxLayout;
        cell->setSpacing(2);
        // Copied to a plain variable because a lambda cannot capture a structured binding before
        // C++20. It holds the pointer to member, so the colour is taken from whichever theme the
        // label passes in.
        auto fg = look->fg;
        QLabel *num = vocabLabel(
            QString::number(n), TextStyles::font(Role::headlineSmall, QFont::Bold),
            [fg](const ViewTheme &t) { return t.tokens.*fg; }, done);
        num->setObjectName(QStringLiteral("review-tally-") + QString::fromLatin1(look->name));
        num->setAlignment(Qt::AlignCenter);
        QLabel *name = vocabLabel(trKey(QString::fromLatin1(look->key)), TextStyles::font(Role::labelMedium),
                                  vocabSecondaryText, done);
        name->setAlignment(Qt::AlignCenter);
        cell->addWidget(num);
        cell->addWidget(name);
        tally->addLayout(cell, 1);
    }
    v->addLayout(tally);
    v->addSpacing(24);
    auto *button = new VocabPillButton(trKey(QStringLiteral("common.done")), VocabPillButton::Look::filled);
    button->setObjectName(QStringLiteral("review-done"));
    button->setHeight(50);
    connect(button, &QAbstractButton::clicked, this, &ReviewPage::close);
    v->addWidget(button);
    v->addStretch();
    return done;
}

void ReviewPage::rate(ReviewRating rating)
{
    if (!m_controller)
        return;
    // Nothing on the page is changed here. A successful rating shows through the notifiers, so the
    // callback deals only with failure, where the same card stays up and can be rated again.
    const qk::Future<bool> rated = m_controller->rate(rating);
    QPointer<ReviewPage> self(this);
    rated.onFinished([self, rated] {
        if (self && self->isVisible() && (rated.hasError() || !rated.result()))
            showAppSnackbar(self, trKey(QStringLiteral("vocabulary.review.submitFailed")));
    });
}

void ReviewPage::close()
{
    closeOwnRoute(this);
}

void ReviewPage::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, t.tokens.accentTint);
    g.setColorAt(1, withOpacity(t.tokens.accentTint, 0));
    // The opaque page colour has to go first: the gradient over it fades from the tint at the top
    // to nothing at the bottom, and would otherwise leave the lower part unpainted.
    p.fillRect(rect(), t.tokens.pageBackground);
    p.fillRect(rect(), g);
}
