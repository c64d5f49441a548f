/*
 * Shows the queue's rows as one painted list that can be tapped, slid open to delete and dragged
 * into a new order. The model keeps the rows with their covers and a cache of painted row
 * pictures; the delegate draws each row from that picture and adds what changes more often, such
 * as the play button and progress. The view owns the state of the open row and the drag, which the
 * delegate reads back while painting. Input never edits the model: a finished gesture calls a
 * callback, and new content comes in through setRows(), which also resets the gesture state.
 */
#include "features/player/queue_rows.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "features/discover/discover_shared_views.h"
#include "services/audio/audio_player_service.h"
#include "services/image/network_image_cache.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTextLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {
constexpr double kPad = 12;

// Loading and the repaint after a load both use this choice, so a row on its fallback cover is
// found again by the same address.
QString coverOf(const QueueRow &r)
{
    return r.coverUrl.isEmpty() ? r.fallbackCoverUrl : r.coverUrl;
}

// The title wrapped into at most two lines, the second elided.
QStringList titleLines(const QString &text, const QFont &font, double width)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The second line is laid out only to learn where it starts. Everything from there to
            // the end of the title is elided, so the ellipsis stands for all the text that is
            // left; simplified() folds line breaks into spaces.
            lines << QFontMetricsF(font).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight,
                                                    width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

// Whether this row's episode is loaded now, and whether it plays.
std::pair<bool, bool> playState(const QueueRow &r)
{
    auto *player = AudioPlayerService::to();
    if (!player || !player->isCurrent(r.showId, r.guid))
        return {false, false};
    return {true, player->isPlaying.value()};
}

// The parts of a row that change only with the row, painted into box.
void paintRowLayer(QPainter *p, const QueueRow &r, const QRectF &box, const QImage &image,
                   const QWidget *context)
{
    const ViewTheme theme = ViewTheme::current();
    const PodcastTokens &t = theme.tokens;
    p->setRenderHint(QPainter::Antialiasing);
    // Cover.
    const QRectF cover(box.left() + 16, box.top() + (box.height() - QueueRowDelegate::kCover) / 2,
                       QueueRowDelegate::kCover, QueueRowDelegate::kCover);

    if (image.isNull()) {
        paintCoverPlaceholder(*p, cover, context);
    } else {
        QPainterPath clip;
        clip.addRoundedRect(cover, 10, 10);
        p->save();
        p->setClipPath(clip);
        // Fills the square and keeps the proportions: a 200 by 100 image becomes twice as wide as
        // the square, is centred, and loses a quarter of its width on either side to the clip.
        const QSizeF src = QSizeF(image.size()).scaled(cover.size(), Qt::KeepAspectRatioByExpanding);
        p->drawImage(QRectF(cover.center() - QPointF(src.width() / 2, src.height() / 2), src), image);
        p->restore();
    }

    // Trailing: a badge, else the glyph; the play button before it.
    if (r.badge) {
        const QFont bf = TextStyles::font(TextStyles::Role::labelSmall, QFont::Bold);
        const QRectF pill = QueueRowDelegate::badgeRect(r, box);
        const QColor tone = r.badgeTone == QueueRow::BadgeTone::muted ? theme.onSurfaceVariant() : t.accent;
        p->setPen(Qt::NoPen);
        p->setBrush(withOpacity(tone, 0.14));
        p->drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        p->setFont(bf);
        p->setPen(tone);
        p->drawText(pill, Qt::AlignCenter,
                    QFontMetricsF(bf).elidedText(*r.badge, Qt::ElideRight, pill.width() - 12));
    } else if (r.trailing == QueueRow::Trailing::handle) {
        Glyphs::paint(*p, PlayerGlyph::dragHandle,
                      QRectF(QueueRowDelegate::trailingRect(box).center() - QPointF(10, 10), QSizeF(20, 20)),
                      theme.onSurfaceVariant());
    } else if (r.trailing == QueueRow::Trailing::check) {
        Glyphs::paint(*p, MediaGlyph::check,
                      QRectF(QueueRowDelegate::trailingRect(box).center() - QPointF(9, 9), QSizeF(18, 18)),
                      theme.onSurfaceVariant());
    }
    // The place of the play button stays empty in this layer, since the delegate paints the button
    // live. The texts end 8 before it.
    const double textRight = QueueRowDelegate::playRectFor(r, box).left() - 8;

    // Title and subtitle.
    const double textLeft = cover.right() + 12;
    // Keeps a positive width for the text layout when the row is too narrow for its contents.
    const double textWidth = std::max(10.0, textRight - textLeft);
    const QFont tf = TextStyles::font(TextStyles::Role::titleSmall, QFont::Bold);
    const QFont sf = TextStyles::font(TextStyles::Role::bodySmall);
    const QFontMetricsF tm(tf), sm(sf);
    const QStringList lines = titleLines(r.title, tf, textWidth);
    // Title lines, a gap of 2 and the subtitle are centred as one block, so a row with one title
    // line sits as evenly as one with two.
    const double blockHeight = lines.size() * tm.height() + (r.subtitle.isEmpty() ? 0 : 2 + sm.height());
    double y = box.top() + (box.height() - blockHeight) / 2;
    p->setFont(tf);
    p->setPen(r.dimmed ? theme.onSurfaceVariant() : theme.scheme.onSurface);
    for (const QString &line : lines) {
        p->drawText(QRectF(textLeft, y, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += tm.height();
    }
    if (!r.subtitle.isEmpty()) {
        p->setFont(sf);
        p->setPen(theme.onSurfaceVariant());
        p->drawText(QRectF(textLeft, y + 2, textWidth, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    sm.elidedText(r.subtitle, Qt::ElideRight, textWidth));
    }
}

} // namespace

// ---- model ----

QueueRowModel::QueueRowModel(QObject *parent)
    : QAbstractListModel(parent)
{}

void QueueRowModel::setRows(std::vector<QueueRow> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    // The pictures are cached by row key, and a row may return under the same key with other
    // texts, so they must go. The covers are kept by address and stay valid across a change of
    // rows.
    m_layers.clear();
    m_byKey.clear();
    // Rows without a key can't be found by indexOfKey(); where two rows share a key, the later one
    // wins.
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (!m_rows[i].key.isEmpty())
            m_byKey.insert(m_rows[i].key, int(i));
    endResetModel();
}

int QueueRowModel::indexOfKey(const QString &key) const
{
    return m_byKey.value(key, -1);
}

int QueueRowModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant QueueRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const QueueRow &r = m_rows[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return r.subtitle.isEmpty() ? r.title : r.title + QStringLiteral(", ") + r.subtitle;
    case KeyRole:
        return r.key;
    default:
        return {};
    }
}

QPixmap QueueRowModel::layer(int index, const QSize &size, const QWidget *context) const
{
    const QueueRow &r = m_rows[size_t(index)];
    const ViewTheme theme = ViewTheme::current();
    const qreal dpr = context ? context->devicePixelRatioF() : 1.0;
    const QImage image = cover(index);
    // Holds the size, colours, cover and pixel ratio the picture was made with, so a change in one
    // of these paints a new one. The row's texts and badge aren't in it, which is why setRows()
    // clears the cache. Rows without a key use their position.
    const QString key = QStringLiteral("%1|%2x%3|%4|%5|%6|%7")
                            .arg(r.key.isEmpty() ? QString::number(index) : r.key)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(theme.tokens.accent.rgba())
                            .arg(theme.scheme.onSurface.rgba())
                            .arg(image.isNull() ? 0 : image.cacheKey())
                            .arg(dpr);
    if (const QPixmap *hit = m_layers.object(key))
        return *hit;
    // Allocated in device pixels but painted in logical ones: a 420 by 72 row at a ratio of 2 gets
    // 840 by 144 pixels.
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    {
        QPainter p(&pixmap);
        paintRowLayer(&p, r, QRectF(QPointF(0, 0), QSizeF(size)), image, context);
    }
    // The cache owns its own copy and may drop it at any time; the returned pixmap shares the
    // pixels and stays valid.
    m_layers.insert(key, new QPixmap(pixmap));
    return pixmap;
}

// Returns a null image until the cover is there, which makes the row paint its placeholder. The
// load started here reports back through dataChanged, and the repaint then finds the image in
// m_covers.
QImage QueueRowModel::cover(int index) const
{
    const QString url = coverOf(m_rows[size_t(index)]);
    if (url.isEmpty() || !NetworkImageCache::isFetchable(url))
        return {};
    if (auto it = m_covers.constFind(url); it != m_covers.constEnd())
        return *it;
    // Twice the logical size keeps the cover sharp on screens with a pixel ratio of 2.
    const QSize size(2 * QueueRowDelegate::kCover, 2 * QueueRowDelegate::kCover);
    auto &cache = NetworkImageCache::instance();
    if (auto hit = cache.cached(url, size)) {
        m_covers.insert(url, *hit);
        return *hit;
    }
    // Each address is requested once per model. The mark also stays after a failed load, so
    // repaints don't send the request again and again.
    if (m_asked.contains(url))
        return {};
    m_asked.insert(url, true);
    // The load can outlive the model, so the callback checks this pointer before it touches
    // anything.
    QPointer<const QueueRowModel> self(this);
    const auto image = cache.load(url, size);
    image.onFinished([self, image, url] {
        if (!self || image.hasError())
            return;
        auto *model = const_cast<QueueRowModel *>(self.data());
        model->m_covers.insert(url, image.result());
        // Drops the pictures that still hold the placeholder. Afterwards each row with this cover
        // is repainted, since several episodes can share one image.
        model->m_layers.clear();
        for (size_t i = 0; i < model->m_rows.size(); ++i)
            if (coverOf(model->m_rows[i]) == url)
                Q_EMIT model->dataChanged(model->index(int(i)), model->index(int(i)));
    });
    return {};
}

// ---- delegate ----

QueueRowDelegate::QueueRowDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{}

QSize QueueRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const QueueRowModel *>(index.model());
    const int w = option.rect.width();
    // Labels and hints have heights of their own, so setRows() allows uniform item sizes only for
    // lists made of episodes alone.
    if (model && model->row(index.row()).kind != QueueRow::Kind::episode)
        return {w, model->row(index.row()).kind == QueueRow::Kind::label ? kLabelHeight : 56};
    return {w, kRowHeight};
}

QRectF QueueRowDelegate::trailingRect(const QRectF &row)
{
    // Painting, the handle's hit test and the play button's position all use this box, so what is
    // seen and what reacts stay in step.
    return QRectF(row.right() - 8 - 36, row.top() + (row.height() - 44) / 2, 36, 44);
}

QRectF QueueRowDelegate::badgeRect(const QueueRow &r, const QRectF &row)
{
    if (!r.badge)
        return {};
    const QFontMetricsF bm(TextStyles::font(TextStyles::Role::labelSmall, QFont::Bold));
    // 9 of padding on either side of the text, up to 110 in all; a longer text is elided when
    // painted.
    const double bw = std::min(110.0, bm.horizontalAdvance(*r.badge) + 18);
    return QRectF(row.right() - 12 - bw, row.center().y() - 11, bw, 22);
}

QRectF QueueRowDelegate::playRectFor(const QueueRow &r, const QRectF &row)
{
    // A badge takes precedence over a trailing glyph, in the same order as paintRowLayer() draws
    // them. In a row from 0 to 420 a handle starts at 376, so the button spans 332 to 372; with
    // neither badge nor glyph it spans 368 to 408.
    double right = row.right() - 12;
    if (r.badge)
        right = badgeRect(r, row).left() - 4;
    else if (r.trailing != QueueRow::Trailing::none)
        right = trailingRect(row).left() - 4;
    return QRectF(right - 40, row.top() + (row.height() - 40) / 2, 40, 40);
}

void QueueRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const QueueRowModel *>(index.model());
    const auto *view = qobject_cast<const QueueListView *>(option.widget);
    // The slide, drag and focus state live in the view, so nothing can be painted without it.
    if (!model || !view)
        return;
    const QueueRow &r = model->row(index.row());
    const ViewTheme theme = ViewTheme::current();
    const PodcastTokens &t = theme.tokens;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QRectF box = QRectF(option.rect);
    if (r.kind == QueueRow::Kind::label) {
        p->setFont(TextStyles::font(TextStyles::Role::labelLarge, QFont::Bold));
        p->setPen(theme.onSurfaceVariant());
        p->drawText(box.adjusted(16, 0, -16, -4), Qt::AlignLeft | Qt::AlignBottom, r.title);
        p->restore();
        return;
    }
    if (r.kind == QueueRow::Kind::hint) {
        p->setFont(TextStyles::font(TextStyles::Role::bodyMedium));
        p->setPen(theme.onSurfaceVariant());
        p->drawText(box.adjusted(16, 0, -16, 0), Qt::AlignCenter | Qt::TextWordWrap, r.title);
        p->restore();
        return;
    }
    const int row = index.row();
    const double slide = view->slideOffset(row);
    if (slide > 0) {
        // The Delete pane behind the sliding row, at its end.
        const QRectF pane(box.right() - slide, box.top(), slide, box.height());
        p->fillRect(pane, theme.scheme.error);
        if (view->hasFocus() && view->m_deleteFocused && row == view->openRow())
            p->fillRect(pane, withOpacity(theme.scheme.onError, 0.12));
        const QFont f = TextStyles::font(TextStyles::Role::labelMedium, QFont::DemiBold);
        const QFontMetricsF fm(f);
        // The glyph and text are laid out in the fully open pane and clipped to the part uncovered
        // so far, so they stand still while the row slides off them.
        const double full = box.width() * QueueListView::kPaneFraction;
        const QRectF slot(box.right() - full, box.top(), full, box.height());
        const double total = 20 + 4 + fm.height();
        p->setClipRect(pane);
        Glyphs::paint(*p, PlayerGlyph::trash,
                      QRectF(slot.center().x() - 10, slot.center().y() - total / 2, 20, 20),
                      theme.scheme.onError);
        p->setFont(f);
        p->setPen(theme.scheme.onError);
        p->drawText(QRectF(slot.left(), slot.center().y() - total / 2 + 24, slot.width(), fm.height()),
                    Qt::AlignCenter,
                    fm.elidedText(trKey(QStringLiteral("common.delete")), Qt::ElideRight, slot.width() - 4));
        p->setClipping(false);
        // Everything painted from here on uses the shifted box, so the whole row moves with the
        // slide.
        box.translate(-slide, 0);
    }
    // In the normal pass the dragged row leaves its place empty. QueueListView::paintEvent()
    // paints it a second time with m_paintingDragged set, and only that pass gets beyond this
    // point.
    const bool dragged = view->draggedRow() == row;
    if (dragged && !view->m_paintingDragged) {
        p->restore();
        return;
    }
    if (dragged) {
        box.translate(0, view->dragDy());
        paintSoftShadow(*p, box.adjusted(4, 2, -4, -2), 14, withOpacity(Qt::black, 0.18), QPointF(0, 3), 10);
    } else if (const auto target = view->dragTarget(); target && r.upNextIndex) {
        // Rows between the dragged row and its target make room for it.
        const int from = model->row(view->draggedRow()).upNextIndex.value_or(0);
        // Compared in up-next positions, not list rows, since labels and other rows have none.
        // Dragging 1 to 3 moves 2 and 3 up by one row; dragging 3 to 1 moves 1 and 2 down.
        const int i = *r.upNextIndex;
        if (from < *target && i > from && i <= *target)
            box.translate(0, -box.height());
        else if (from > *target && i >= *target && i < from)
            box.translate(0, box.height());
    }
    // An opaque ground under a moved row; without it the Delete pane or the rows below would show
    // through.
    if (slide > 0 || dragged)
        p->fillRect(box, theme.tokens.surface);
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool focused =
        (option.state & QStyle::State_HasFocus) && view->hasFocus() && !view->m_deleteFocused;
    if (hovered || dragged) {
        p->setPen(Qt::NoPen);
        p->setBrush(withOpacity(theme.scheme.onSurface, dragged ? 0.06 : 0.04));
        p->drawRoundedRect(box.adjusted(4, 2, -4, -2), 12, 12);
    }
    if (focused) {
        p->setPen(QPen(withOpacity(t.accent, 0.6), 2));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(box.adjusted(5, 3, -5, -3), 12, 12);
    }

    // The cover, the texts and the badge or glyph change only with the row: they are painted once
    // into a layer that scrolling reuses.
    p->drawPixmap(box.topLeft(), model->layer(index.row(), box.size().toSize(), view));
    const QRectF play = playRectFor(r, box);
    // Kept out of the cached layer because it follows the player and not the row.
    const bool playing = playState(r).second;
    p->setPen(Qt::NoPen);
    p->setBrush(t.accentTint);
    p->drawEllipse(play.center(), 18, 18);
    Glyphs::paint(*p, playing ? MediaGlyph::pause : MediaGlyph::play,
                  QRectF(play.center() - QPointF(8, 8), QSizeF(16, 16)).translated(playing ? 0 : 1, 0),
                  t.accent);
    // The same text edges as in paintRowLayer(), so the progress line sits exactly under the
    // title; change both together.
    const double textLeft = box.left() + 16 + kCover + 12;
    const double textRight = play.left() - 8;

    // Progress: live rows follow the player; others show a partial stored progress.
    std::optional<double> progress;
    if (r.live) {
        auto *player = AudioPlayerService::to();
        const qint64 d = player ? player->engineDuration.value().value_or(0) : 0;
        // A live row always gets a line: without a player or a known duration it is 0, which draws
        // the bare track. The clamp covers a position beyond the duration.
        progress = d > 0 ? std::clamp(double(player->position.value()) / double(d), 0.0, 1.0) : 0.0;
    } else if (r.progress && *r.progress > 0 && *r.progress < 1) {
        // Strictly between 0 and 1, so an episode not yet begun or played to its end has no line.
        progress = r.progress;
    }
    if (progress) {
        const QRectF line(textLeft, box.bottom() - 6, textRight - textLeft, 2.5);
        p->setPen(Qt::NoPen);
        p->setBrush(withOpacity(t.accent, 0.15));
        p->drawRoundedRect(line, 1.25, 1.25);
        p->setBrush(t.accent);
        p->drawRoundedRect(QRectF(line.left(), line.top(), line.width() * *progress, line.height()), 1.25,
                           1.25);
    }
    p->restore();
}

// ---- view ----

QueueListView::QueueListView(QWidget *parent)
    : QListView(parent)
    , m_model(new QueueRowModel(this))
    , m_anim(new QVariantAnimation(this))
{
    setModel(m_model);
    setItemDelegate(new QueueRowDelegate(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setFocusPolicy(Qt::TabFocus);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    m_anim->setDuration(180);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_offset = v.toDouble();
        viewport()->update();
    });
    connect(m_anim, &QVariantAnimation::finished, this, [this] {
        // A closing row stays the open one until the animation ends, so its pane is still painted
        // while it slides shut. Only here is it given up.
        if (m_anim->endValue().toDouble() <= 0) {
            m_offset = 0;
            m_openRow = -1;
        }
        viewport()->update();
    });
    if (auto *player = AudioPlayerService::to()) {
        // Live rows follow the position; play buttons the playing flag.
        auto repaintLive = [this] {
            for (int i = 0; i < m_model->rowCount(); ++i)
                if (m_model->row(i).live)
                    viewport()->update(visualRect(m_model->index(i)));
        };
        (void)player->position.listen(this, repaintLive);
        (void)player->isPlaying.listen(this, [this] { viewport()->update(); });
        (void)player->nowPlaying.listen(this, [this] { viewport()->update(); });
    }
}

void QueueListView::setRows(std::vector<QueueRow> rows)
{
    bool uniform = true;
    for (const auto &r : rows)
        uniform = uniform && r.kind == QueueRow::Kind::episode;
    // With uniform sizes Qt measures one row and uses its height for the others, which would
    // misplace every row after a label or hint.
    setUniformItemSizes(uniform);
    // All this state refers to rows by number and would point at other rows after the change.
    // Clearing m_pressRow also makes a mouse button that is still held end without an action.
    m_openRow = -1;
    m_offset = 0;
    m_anim->stop();
    m_dragRow = -1;
    m_dragTarget.reset();
    m_pressRow = -1;
    m_model->setRows(std::move(rows));
    updateGeometry();
}

int QueueListView::rowOfKey(const QString &key) const
{
    return m_model->indexOfKey(key);
}

QRect QueueListView::rowRect(int row) const
{
    return visualRect(m_model->index(row));
}

double QueueListView::slideOffset(int row) const
{
    return row == m_openRow ? m_offset : 0;
}

QSize QueueListView::sizeHint() const
{
    int h = 0;
    // Stops adding once 2000 is reached, so a long list isn't measured to its end.
    for (int i = 0; i < m_model->rowCount() && h < 2000; ++i)
        h += sizeHintForRow(i);
    return {QueueRowDelegate::kRowHeight * 5, h};
}

int QueueListView::reorderTarget(int from, double dy, int count, int rowHeight)
{
    // The dragged row takes a neighbour's place once it covers more than half of it.
    const double h = std::max(1, rowHeight);
    // The first place is gained past half a row, each further one after another full row. With
    // rows 72 high, 36 passes none, 37 to 108 pass one and 109 passes two; from position 1 of 3
    // rows that last drag would give 3 and is clamped to 2.
    const int passed = std::abs(dy) > h / 2 ? int(std::ceil((std::abs(dy) - h / 2) / h)) : 0;
    return std::clamp(from + (dy < 0 ? -passed : passed), 0, std::max(0, count - 1));
}

QRectF QueueListView::deleteRect(int row) const
{
    const QRect r = rowRect(row);
    const double w = r.width() * kPaneFraction;
    // QRect::right() is the last pixel inside the rectangle, so the edge is one further.
    return QRectF(r.right() + 1 - w, r.top(), w, r.height());
}

void QueueListView::animateOffset(double target)
{
    m_anim->stop();
    // Starts from where the row is now, so reversing a slide halfway doesn't jump.
    m_anim->setStartValue(m_offset);
    m_anim->setEndValue(target);
    m_anim->start();
}

void QueueListView::openRowAt(int row)
{
    // Only up-next rows have a Delete pane; a call for another row or one out of range does
    // nothing.
    if (row < 0 || row >= m_model->rowCount() || !m_model->row(row).upNextIndex)
        return;
    // There is one offset for the whole list, so opening a second row puts the first back at once.
    // Reopening the same row goes on from its present offset.
    if (m_openRow != row) {
        m_openRow = row;
        m_offset = 0;
    }
    // Moves the focus mark from the row to its Delete pane.
    m_deleteFocused = true;
    animateOffset(rowRect(row).width() * kPaneFraction);
}

void QueueListView::closeOpenRow(bool animate)
{
    m_deleteFocused = false;
    if (m_openRow < 0)
        return;
    if (!animate) {
        m_anim->stop();
        m_offset = 0;
        m_openRow = -1;
        viewport()->update();
        return;
    }
    // m_openRow keeps its value until the finished handler sees the end value 0.
    animateOffset(0);
}

void QueueListView::runDelete(int row)
{
    // The index is read and the row closed before the callback, which is then free to replace the
    // rows.
    const auto up = m_model->row(row).upNextIndex;
    closeOpenRow(false);
    if (up && onDelete)
        onDelete(*up);
}

void QueueListView::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return e->ignore();
    m_pressPos = e->position().toPoint();
    m_pressRow = indexAt(m_pressPos).row();
    m_swiping = false;
    m_handlePress = false;
    if (m_pressRow < 0)
        return;
    const QueueRow &r = m_model->row(m_pressRow);
    if (m_pressRow == m_openRow) {
        // A press on an open row takes over its offset, so a new slide continues from there.
        m_pressOffset = m_offset;
    } else {
        if (m_openRow >= 0)
            closeOpenRow();
        m_pressOffset = 0;
    }
    // The open row is left out because its handle has slid away from this box; a press there
    // belongs to the slide or the Delete pane.
    m_handlePress = r.upNextIndex && r.trailing == QueueRow::Trailing::handle && m_pressRow != m_openRow &&
                    QueueRowDelegate::trailingRect(QRectF(rowRect(m_pressRow))).contains(m_pressPos);
    // The arrow keys go on from the row last pressed.
    setCurrentIndex(m_model->index(m_pressRow));
}

void QueueListView::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint pos = e->position().toPoint();
    if (!(e->buttons() & Qt::LeftButton) || m_pressRow < 0) {
        QListView::mouseMoveEvent(e);
        return;
    }
    const QPoint delta = pos - m_pressPos;
    const QueueRow &r = m_model->row(m_pressRow);
    if (m_handlePress) {
        // A few pixels of jitter don't start a move. Once m_dragRow is set the test no longer
        // applies, so a row can be dragged back to where it began.
        if (m_dragRow < 0 && delta.manhattanLength() < 3)
            return;
        m_dragRow = m_pressRow;
        m_dragDy = delta.y();
        int count = 0;
        // The target is an up-next position, so labels and other rows must not count towards its
        // upper limit.
        for (const auto &row : m_model->rows())
            count += row.upNextIndex ? 1 : 0;
        m_dragTarget = reorderTarget(*r.upNextIndex, m_dragDy, count, rowRect(m_pressRow).height());
        viewport()->update();
        return;
    }
    if (!r.upNextIndex)
        return;
    // A slide needs more sideways than vertical travel to begin, and from then on follows the
    // pointer whichever way it goes.
    if (!m_swiping && std::abs(delta.x()) > kDragSlop && std::abs(delta.x()) > std::abs(delta.y()))
        m_swiping = true;
    if (m_swiping) {
        // A closing animation from the press may still run; left alone it would overwrite the
        // offset and, at its end, clear the row set here.
        m_anim->stop();
        m_openRow = m_pressRow;
        const double towardsStart = layoutDirection() == Qt::RightToLeft ? delta.x() : -delta.x();
        // Reading left to right, a closed row moved 50 to the left has an offset of 50, and one
        // open at 100 and moved 30 to the right has 70. It can't go below 0 or past the row's
        // width.
        m_offset = std::clamp(m_pressOffset + towardsStart, 0.0, double(rowRect(m_pressRow).width()));
        viewport()->update();
    }
}

void QueueListView::mouseReleaseEvent(QMouseEvent *e)
{
    const int row = m_pressRow;
    // Cleared first, so the press is over on each path below, whatever the callbacks do.
    m_pressRow = -1;
    if (e->button() != Qt::LeftButton || row < 0)
        return;
    const QPoint pos = e->position().toPoint();
    if (m_dragRow >= 0) {
        // Has a value here, because a drag starts only from m_handlePress, which requires one.
        const int from = *m_model->row(m_dragRow).upNextIndex;
        const int to = m_dragTarget.value_or(from);
        // The drag is wound up before onReorder runs, so the callback can replace the rows without
        // a stale drag being painted.
        m_dragRow = -1;
        m_dragTarget.reset();
        viewport()->update();
        if (to != from && onReorder)
            onReorder(from, to);
        return;
    }
    if (m_swiping) {
        m_swiping = false;
        const double pane = rowRect(row).width() * kPaneFraction;
        // Beyond 40 % of the pane the row opens fully, otherwise it falls back: with a pane of
        // 100, 41 opens and 40 closes.
        if (m_offset > pane * 0.4)
            openRowAt(row);
        else
            closeOpenRow();
        return;
    }
    // A drag that was neither a slide nor a move is no tap.
    if (indexAt(pos).row() != row || (pos - m_pressPos).manhattanLength() > kDragSlop)
        return;
    // A tap on an open row either deletes or closes it and never reaches the play button or onTap.
    if (row == m_openRow) {
        if (deleteRect(row).contains(pos))
            runDelete(row);
        else
            closeOpenRow();
        return;
    }
    const QueueRow &r = m_model->row(row);
    if (r.kind == QueueRow::Kind::label)
        return;
    const QRectF play = QueueRowDelegate::playRectFor(r, QRectF(rowRect(row)));
    // The target is 2 wider on each side than the button's box. A tap in it ends here even when
    // onPlay is empty, so it doesn't turn into a tap on the row.
    if (r.kind == QueueRow::Kind::episode && play.adjusted(-2, -2, 2, 2).contains(pos)) {
        if (r.onPlay)
            r.onPlay();
        return;
    }
    if (r.onTap)
        r.onTap();
}

void QueueListView::mouseDoubleClickEvent(QMouseEvent *e)
{
    // A second click is another tap, not an edit.
    mousePressEvent(e);
}

void QueueListView::keyPressEvent(QKeyEvent *e)
{
    const int row = currentIndex().row();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const int towardsStart = rtl ? Qt::Key_Right : Qt::Key_Left;
    const int towardsEnd = rtl ? Qt::Key_Left : Qt::Key_Right;
    if (e->key() == towardsStart || e->key() == towardsEnd) {
        // Sideways keys slide rows; they never move the current row.
        if (row >= 0 && e->key() == towardsStart && m_model->row(row).upNextIndex)
            openRowAt(row);
        else if (row >= 0 && row == m_openRow)
            closeOpenRow();
        // Accepted even when no row moved, so neither the base class nor a parent acts on the key.
        return e->accept();
    }
    if (row >= 0 && row == m_openRow && e->key() == Qt::Key_Escape) {
        closeOpenRow();
        return e->accept();
    }
    if (row >= 0 && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
        // With the pane open, Enter confirms the deletion; otherwise it works like a tap.
        if (row == m_openRow)
            runDelete(row);
        else if (const auto &tap = m_model->row(row).onTap)
            tap();
        return e->accept();
    }
    // The open row closes without animation before the base class moves the current row, as the
    // pane's focus mark belongs to the row being left.
    if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down)
        closeOpenRow(false);
    QListView::keyPressEvent(e);
}

bool QueueListView::event(QEvent *e)
{
    // While it has focus the list keeps the arrows and Enter for its rows, ahead of the shortcuts.
    if (e->type() == QEvent::ShortcutOverride) {
        // This answers the probe that PlaybackShortcuts sends to the focus widget. Space isn't in
        // the list, so it still plays or pauses while the list has focus.
        const int key = static_cast<QKeyEvent *>(e)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right ||
            key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            e->accept();
            return true;
        }
    }
    return QListView::event(e);
}

void QueueListView::scrollContentsBy(int dx, int dy)
{
    // A list closes its open row when it scrolls.
    if (dy != 0 && m_openRow >= 0 && !m_swiping)
        closeOpenRow(false);
    QListView::scrollContentsBy(dx, dy);
}

void QueueListView::leaveEvent(QEvent *e)
{
    QListView::leaveEvent(e);
    viewport()->update();
}

void QueueListView::paintEvent(QPaintEvent *e)
{
    QListView::paintEvent(e);
    if (m_dragRow < 0)
        return;
    // The dragged row goes on top of the rows it passes.
    QPainter p(viewport());
    QStyleOptionViewItem option;
    // Also sets the option's widget to this view, without which the delegate would return without
    // painting.
    initViewItemOption(&option);
    option.rect = rowRect(m_dragRow);
    m_paintingDragged = true;
    itemDelegate()->paint(&p, option, m_model->index(m_dragRow));
    m_paintingDragged = false;
}
