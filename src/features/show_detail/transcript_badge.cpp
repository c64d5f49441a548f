/*
 * Draws an episode's transcript status as a pill and connects views to the registered status
 * store. A view asks for a status with requestTranscriptStatus(), reads it with
 * transcriptStatusOf() and transcriptOriginalOnly(), and learns through followTranscriptStatuses()
 * when to read again. The badge itself does not look at the store: it shows the status and flag it
 * was last given. Measuring and painting are static, so a list row can draw the same pill as the
 * widget.
 */
#include "features/show_detail/transcript_badge.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "platform/registry.h"
#include "services/language/language_settings_service.h"
#include "services/transcription/transcript_status_store.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QPainter>

namespace {

// Gives an empty key for none, so the callers here deal with none before they translate or
// measure.
QString keyOf(TranscriptStatus status)
{
    switch (status) {
    case TranscriptStatus::queued:
        return QStringLiteral("showDetail.badge.queued");
    case TranscriptStatus::processing:
        return QStringLiteral("showDetail.badge.processing");
    case TranscriptStatus::ready:
        return QStringLiteral("showDetail.badge.ready");
    case TranscriptStatus::none:
        break;
    }
    return {};
}

// Shared by sizeFor() and paint(): with two different fonts the measured pill would no longer fit
// its text.
QFont badgeFont()
{
    return TextStyles::font(TextStyles::Role::labelSmall, QFont::Bold);
}

constexpr int kIcon = 12;
constexpr int kPadX = 7;
constexpr int kHeight = 20;

} // namespace

bool transcriptOriginalOnly(const TranscriptStatusStore *store, const QString &showId, const QString &guid)
{
    // Without a store the answer is false, which paint() would show as the filled glyph.
    if (!store)
        return false;
    auto *language = qk::Registry::instance().tryFind<LanguageSettingsService>();
    const QString native =
        language ? language->nativeLang.value() : QString::fromLatin1(LanguageSettingsService::kZhHans);
    return store->isOriginalOnly(showId, guid, native);
}

bool transcriptOriginalOnly(const QString &showId, const QString &guid)
{
    return transcriptOriginalOnly(qk::Registry::instance().require<TranscriptStatusStore>(), showId, guid);
}

TranscriptStatus transcriptStatusOf(const QString &showId, const QString &guid)
{
    auto *store = qk::Registry::instance().require<TranscriptStatusStore>();
    return store ? store->statusOf(showId, guid).value_or(TranscriptStatus::none) : TranscriptStatus::none;
}

void requestTranscriptStatus(const QString &showId, const QString &guid)
{
    if (auto *store = qk::Registry::instance().require<TranscriptStatusStore>())
        store->requestStatus(showId, guid);
}

void followTranscriptStatuses(QObject *owner, std::function<void()> onChange)
{
    // Each observable gets its own copy of onChange, so it must bear repeated calls when several
    // of them change. The services are looked up once, here: one registered later is not followed.
    auto &registry = qk::Registry::instance();
    if (auto *store = registry.require<TranscriptStatusStore>()) {
        store->statuses.listen(owner, onChange);
        store->translationLangs.listen(owner, onChange);
    }
    if (auto *language = registry.tryFind<LanguageSettingsService>())
        language->nativeLang.listen(owner, onChange);
}

TranscriptBadge::TranscriptBadge(TranscriptStatus status, bool originalOnly, QWidget *parent)
    : QWidget(parent)
    , m_status(status)
    , m_originalOnly(originalOnly)
{
    setObjectName(QStringLiteral("transcript-badge"));
    setFixedSize(sizeHint());
    followTheme(this);
}

// The fixed size is set anew because the label's width changes with the status. update() is still
// needed when the size stays, as when only originalOnly changes the glyph of a ready badge.
void TranscriptBadge::setStatus(TranscriptStatus status, bool originalOnly)
{
    m_status = status;
    m_originalOnly = originalOnly;
    setFixedSize(sizeHint());
    update();
}

QString TranscriptBadge::label() const
{
    return m_status == TranscriptStatus::none ? QString() : trKey(keyOf(m_status));
}

QSize TranscriptBadge::sizeFor(TranscriptStatus status)
{
    if (status == TranscriptStatus::none)
        return {0, 0};
    const QFontMetrics fm(badgeFont());
    // Padding, icon, gap, text and padding: a label 40 px wide gives 7 + 12 + 4 + 40 + 7 = 70 by
    // 20.
    return {kPadX + kIcon + 4 + fm.horizontalAdvance(trKey(keyOf(status))) + kPadX, kHeight};
}

QSize TranscriptBadge::sizeHint() const
{
    return sizeFor(m_status);
}

void TranscriptBadge::paint(QPainter &p, const QPointF &origin, TranscriptStatus status, bool originalOnly,
                            const QWidget *context)
{
    if (status == TranscriptStatus::none)
        return;
    const PodcastTokens t = PodcastTokens::of(context);
    QColor bg, fg;
    MediaGlyph glyph = MediaGlyph::clock;
    switch (status) {
    case TranscriptStatus::queued:
        bg = t.badgeNoneBackground;
        fg = t.textMuted;
        break;
    case TranscriptStatus::processing:
        bg = t.warningBackground;
        fg = t.warningForeground;
        glyph = MediaGlyph::processing;
        break;
    // Ready ends up here, as none has returned above; it is the one status whose glyph depends on
    // originalOnly.
    default:
        bg = t.successBackground;
        fg = t.successForeground;
        glyph = originalOnly ? MediaGlyph::captions : MediaGlyph::captionsFilled;
        break;
    }
    const QSize size = sizeFor(status);
    const QRectF box(origin, QSizeF(size));
    // A row passes in its own painter, so the pen, brush, font and antialiasing set here must be
    // undone at the end.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(box, kHeight / 2.0, kHeight / 2.0);
    Glyphs::paint(p, glyph, QRectF(box.left() + kPadX, box.center().y() - kIcon / 2.0, kIcon, kIcon), fg);
    p.setFont(badgeFont());
    p.setPen(fg);
    // The text gets what padding, icon and gap leave: 70 - 14 - 12 - 4 = 40, just the width
    // sizeFor() measured.
    p.drawText(
        QRectF(box.left() + kPadX + kIcon + 4, box.top(), box.width() - kPadX * 2 - kIcon - 4, kHeight),
        Qt::AlignLeft | Qt::AlignVCenter, trKey(keyOf(status)));
    p.restore();
}

void TranscriptBadge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, QPointF(0, 0), m_status, m_originalOnly, this);
}
