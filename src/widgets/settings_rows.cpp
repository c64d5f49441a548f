/*
 * Builds settings pages from cards of rows: a group stacks row widgets and paints the card with
 * its hairlines, while a tile lays out icon, texts and one trailing widget and paints only its
 * hover, focus and press tint. Values belong to the caller: switches and option rows report a
 * click and leave their checked state alone. Colours come from ViewTheme, either read on each
 * paint or pushed into labels and icon by restyle. The option sheet builds its rows inside a
 * popover route and turns the popped value into an optional index.
 */
#include "widgets/settings_rows.h"

#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/overlay_route.h"
#include "widgets/view_theme.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The least height of a tile; sizeHint, minimumSizeHint and heightForWidth all hold to it, so a
// layout gets the same floor whichever it asks.
constexpr int kTileMinHeight = 52;
constexpr int kIconSize = 22;

void setLabelColor(QLabel *label, const QColor &color)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    // Inside a button a label would take the button's text role and ignore this colour.
    label->setForegroundRole(QPalette::WindowText);
}

// Works on point sizes: 10 pt at 1.05 becomes 10.5. A font sized in pixels reports -1 points and
// cannot be scaled this way.
QFont scaled(QFont font, double factor, QFont::Weight weight)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

// The icon of a tile, painted from the glyph.
class GlyphView : public QWidget
{
public:
    GlyphView(SettingsGlyph glyph, QWidget *parent)
        : QWidget(parent)
        , m_glyph(glyph)
    {
        setFixedSize(kIconSize, kIconSize);
        // Lets clicks on the icon reach the tile beneath it, which is the button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The colour is handed in by SettingsTile::restyle instead of being read from the theme here,
    // because it also depends on whether the tile is destructive.
    void setColor(const QColor &c)
    {
        m_color = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        Glyphs::paint(p, m_glyph, QRectF(rect()), m_color);
    }

private:
    SettingsGlyph m_glyph;
    QColor m_color;
};

// One option of the option sheet: an accessible, checkable button.
class OptionRow : public QAbstractButton
{
public:
    OptionRow(const SettingsOptionChoice &choice, QWidget *parent)
        : QAbstractButton(parent)
    {
        setText(choice.label);
        setCheckable(true);
        setChecked(choice.selected);
        setAccessibleName(choice.label);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        QFont f = font();
        f.setPointSizeF(f.pointSizeF() * 1.05);
        // The weight follows the choice given at construction; a later setChecked changes the text
        // colour and the checkmark but not the weight.
        f.setWeight(choice.selected ? QFont::Bold : QFont::Normal);
        setFont(f);
        followTheme(this);
    }
    QSize sizeHint() const override { return {200, 48}; }

protected:
    void nextCheckState() override {} // the selection is the caller's, not the row's
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(8, 2, -8, -2);
        // Focus gets the same tint as hover, so the current row can be seen when moving by
        // keyboard.
        if (isDown() || underMouse() || hasFocus()) {
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(t.scheme.onSurface, isDown() ? 0.10 : 0.05));
            p.drawRoundedRect(r, 12, 12);
        }
        p.setPen(isChecked() ? t.tokens.accent : t.tokens.textPrimary);
        p.setFont(font());
        // Keeps 44 free at the right for the checkmark: in a 200 wide row the text spans 22 to 148
        // and the mark 156 to 178. Unselected rows keep the space too, so labels are cut at the
        // same place in both states.
        const QRectF textBox = r.adjusted(14, 0, -44, 0);
        p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(text(), Qt::ElideRight, int(textBox.width())));
        if (isChecked())
            Glyphs::paint(p, SettingsGlyph::checkmark, QRectF(r.right() - 36, r.center().y() - 11, 22, 22),
                          t.tokens.accent);
    }
};

} // namespace

QColor settingsBackgroundColor(const ViewTheme &theme)
{
    return theme.tokens.pageBackground;
}

QColor settingsSectionColor(const ViewTheme &theme)
{
    return theme.tokens.surface;
}

// Reads the theme at the time of the call; a caller that stores the colour has to ask again after
// a theme change.
QColor settingsBackgroundColor()
{
    return settingsBackgroundColor(ViewTheme::current());
}

QColor settingsSectionColor()
{
    return settingsSectionColor(ViewTheme::current());
}

// ---- SettingsGroup ----

SettingsGroup::SettingsGroup(const QList<QWidget *> &rows, QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    setRows(rows);
    followTheme(this);
}

// Takes ownership of the new rows and deletes the old ones missing from the list once control
// returns to the event loop. Kept rows may be passed again in another order, but pointers to
// dropped rows must not be used afterwards.
void SettingsGroup::setRows(const QList<QWidget *> &rows)
{
    for (QWidget *old : std::as_const(m_rows))
        if (!rows.contains(old))
            old->deleteLater();
    // Kept rows leave the layout as well, since adding them again below is what gives them their
    // new order.
    for (QWidget *old : std::as_const(m_rows))
        m_layout->removeWidget(old);
    m_rows = rows;
    for (QWidget *row : rows) {
        row->setParent(this);
        m_layout->addWidget(row);
        // A child added to a parent that is already visible stays hidden until shown. This also
        // brings back a kept row that had been hidden.
        row->show();
    }
    update();
}

QList<QWidget *> SettingsGroup::visibleRows() const
{
    QList<QWidget *> shown;
    // isHidden asks about the row itself, so the result is right even before the page is on
    // screen, when isVisible would be false for the rows.
    for (QWidget *row : m_rows)
        if (!row->isHidden())
            shown.append(row);
    return shown;
}

int SettingsGroup::hairlineCount() const
{
    // Lines lie between shown rows: three rows give two, and an empty card gives 0, not -1.
    return std::max(0, int(visibleRows().size()) - 1);
}

void SettingsGroup::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    p.fillPath(clip, settingsSectionColor(t));
    const QList<QWidget *> shown = visibleRows();
    p.setRenderHint(QPainter::Antialiasing, false);
    // Width 0 is a cosmetic pen, one device pixel wide at any scale; with antialiasing off it
    // stays sharp.
    QPen hairline(t.tokens.separator, 0);
    p.setPen(hairline);
    for (qsizetype i = 0; i + 1 < shown.size(); ++i) {
        // bottom() is the last pixel inside the row, so a first row 52 high gets its line at y 51.
        // Rows paint over their group, so the line shows only where a row leaves that pixel
        // unpainted.
        const int y = shown[i]->geometry().bottom();
        p.drawLine(kHairlineIndent, y, width() - 1, y);
    }
}

// ---- SettingsTile ----

SettingsTile::SettingsTile(SettingsGlyph icon, const QString &title, QWidget *parent)
    : QAbstractButton(parent)
    , m_icon(icon)
{
    setAttribute(Qt::WA_Hover);
    // A tile without an action takes no focus; setOnTap switches it on.
    setFocusPolicy(Qt::NoFocus);
    // Narrower than its one-line width the row grows in height instead of pushing its column wider
    // than the page (a wide layout's list column holds "When Closing Window" beside "Minimize to
    // System Tray" in two lines).
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setMinimumHeight(kTileMinHeight);
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(16, 10, 14, 10);
    m_row->setSpacing(14);
    auto *glyph = new GlyphView(icon, this);
    m_iconView = glyph;
    m_row->addWidget(glyph, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(scaled(font(), 1.05, QFont::Medium));
    // In a narrow column the title wraps and the value beside it stays whole.
    m_title->setWordWrap(true);
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_subtitle = new QLabel(this);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setFont(scaled(font(), 0.88, QFont::Normal));
    m_subtitle->setWordWrap(true);
    m_subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_subtitle->hide();
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    m_row->addLayout(texts, 1);
    // The labels show the title and paintEvent does not draw this copy on the button; setTitle
    // keeps both in step.
    setText(title);
    setAccessibleName(title);
    // Null installs the chevron, so a tile has a trailing widget from the start.
    setTrailing(nullptr);
    // Colours the icon view and both labels, so it has to come after they are created.
    restyle();
    followTheme(this, [this] { restyle(); });
    // m_onTap is looked up at click time, so setOnTap can replace or clear the action without
    // reconnecting.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onTap)
            m_onTap();
    });
}

SettingsTile &SettingsTile::setTitle(const QString &title)
{
    m_title->setText(title);
    setText(title);
    setAccessibleName(title);
    return *this;
}

// No value hides the line, while an empty string keeps it shown and blank. The height may change
// either way, so the parent layout is told to ask again.
SettingsTile &SettingsTile::setSubtitle(const std::optional<QString> &subtitle)
{
    m_subtitle->setText(subtitle.value_or(QString()));
    m_subtitle->setVisible(subtitle.has_value());
    setAccessibleDescription(subtitle.value_or(QString()));
    updateGeometry();
    return *this;
}

// Takes ownership of the widget and deletes the previous one, so a pointer kept to the old one
// goes stale. Null brings back the chevron.
SettingsTile &SettingsTile::setTrailing(QWidget *trailing)
{
    if (m_trailing) {
        m_row->removeWidget(m_trailing);
        // Deferred, since the call may come from a signal of the very widget being replaced.
        m_trailing->deleteLater();
    }
    m_trailing = trailing ? trailing : new SettingsTrailingChevron(this);
    m_trailing->setParent(this);
    m_row->addWidget(m_trailing, 0, Qt::AlignVCenter);
    m_trailing->show();
    return *this;
}

// An empty function makes the tile passive: it loses keyboard focus and the hand cursor, and
// paintEvent stops drawing the tint.
SettingsTile &SettingsTile::setOnTap(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    setFocusPolicy(m_onTap ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(m_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
    return *this;
}

SettingsTile &SettingsTile::setDestructive(bool destructive)
{
    m_destructive = destructive;
    restyle();
    return *this;
}

QString SettingsTile::title() const
{
    return m_title->text();
}

std::optional<QString> SettingsTile::subtitle() const
{
    // Asks isHidden instead of isVisible, so the answer is right while the tile itself is not on
    // screen.
    return m_subtitle->isHidden() ? std::nullopt : std::optional<QString>(m_subtitle->text());
}

QSize SettingsTile::sizeHint() const
{
    const QSize inner = m_row->sizeHint();
    return {std::max(inner.width(), 240), std::max(inner.height(), kTileMinHeight)};
}

QSize SettingsTile::minimumSizeHint() const
{
    return {std::max(160, m_row->minimumSize().width()),
            std::max(m_row->minimumSize().height(), kTileMinHeight)};
}

int SettingsTile::heightForWidth(int width) const
{
    // Lets the enclosing layout give a tile with wrapped texts the height of all its lines, with
    // the common minimum as the floor.
    return std::max(m_row->totalHeightForWidth(width), kTileMinHeight);
}

void SettingsTile::restyle()
{
    const ViewTheme t = ViewTheme::current();
    const QColor danger = t.scheme.error;
    // The constructor stores a GlyphView in this member, which is what makes the cast valid.
    static_cast<GlyphView *>(m_iconView)->setColor(m_destructive ? danger : t.scheme.primary);
    setLabelColor(m_title, m_destructive ? danger : t.tokens.textPrimary);
    setLabelColor(m_subtitle, t.onSurfaceVariant());
    update();
}

void SettingsTile::paintEvent(QPaintEvent *)
{
    if (!m_onTap)
        return;
    const bool pressed = isDown();
    if (!pressed && !m_hovered && !hasFocus())
        return;
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    // Inside a group the tint keeps to the card's rounded corners.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *group = qobject_cast<SettingsGroup *>(w)) {
            QPainterPath card;
            // This is the group's rectangle in the tile's own coordinates: for a tile 52 below the
            // group's top it starts at y -52. Clipping to the whole card therefore trims only
            // tiles that reach its rounded corners.
            card.addRoundedRect(QRectF(QPointF(mapFrom(group, QPoint(0, 0))), QSizeF(group->size())),
                                SettingsGroup::kRadius, SettingsGroup::kRadius);
            p.setRenderHint(QPainter::Antialiasing);
            p.setClipPath(card);
            break;
        }
    p.fillRect(rect(), withOpacity(t.scheme.onSurface, pressed ? 0.10 : 0.05));
}

void SettingsTile::enterEvent(QEnterEvent *e)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(e);
}

void SettingsTile::leaveEvent(QEvent *e)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(e);
}

// ---- Trailing views ----

SettingsTrailingLabel::SettingsTrailingLabel(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
{
    // Clicks on the value pass through to the tile, which runs the tap action.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Never narrower than its text (up to the cap): the title beside it wraps first.
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    followTheme(this);
}

void SettingsTrailingLabel::setText(const QString &text)
{
    m_text = text;
    updateGeometry();
    update();
}

// Elides at the full cap, so it gives the text as shown at the preferred width; paintEvent may cut
// it further when the label is laid out narrower.
QString SettingsTrailingLabel::shownText() const
{
    return fontMetrics().elidedText(m_text, Qt::ElideRight, kMaxTextWidth);
}

QSize SettingsTrailingLabel::sizeHint() const
{
    // One pixel of slack: an advance measured exactly may still be elided when drawn.
    const int textWidth = std::min(fontMetrics().horizontalAdvance(m_text) + 1, kMaxTextWidth);
    // Adds 20 for the chevron and 4 between: below the cap, a 60 wide text gives 61 + 24 = 85, and
    // paintEvent takes the same 24 off again, leaving 61 for the text.
    return {textWidth + 4 + 20, std::max(20, fontMetrics().height())};
}

void SettingsTrailingLabel::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setPen(t.onSurfaceVariant());
    const QRect textBox(0, 0, width() - 24, height());
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignRight,
               fontMetrics().elidedText(m_text, Qt::ElideRight, std::min(kMaxTextWidth, textBox.width())));
    Glyphs::paint(p, SettingsGlyph::chevronRight, QRectF(width() - 20, (height() - 20) / 2.0, 20, 20),
                  t.onSurfaceVariant());
}

SettingsTrailingChevron::SettingsTrailingChevron(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(20, 20);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    followTheme(this);
}

void SettingsTrailingChevron::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    Glyphs::paint(p, SettingsGlyph::chevronRight, QRectF(rect()), ViewTheme::current().onSurfaceVariant());
}

SettingsCheckmark::SettingsCheckmark(bool selected, QWidget *parent)
    : QWidget(parent)
    , m_selected(selected)
{
    // The size is the same whether selected or not, so texts beside it do not shift when the
    // selection moves.
    setFixedSize(24, 24);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    followTheme(this);
}

void SettingsCheckmark::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

void SettingsCheckmark::paintEvent(QPaintEvent *)
{
    if (!m_selected)
        return;
    QPainter p(this);
    Glyphs::paint(p, SettingsGlyph::checkmark, QRectF(rect()), ViewTheme::current().tokens.accent);
}

// ---- SettingsSwitch ----

SettingsSwitch::SettingsSwitch(bool on, QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setChecked(on);
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    followTheme(this);
}

// Replaces the flip that QAbstractButton makes on a click, so isChecked() still holds the old
// value when the signal goes out.
void SettingsSwitch::nextCheckState()
{
    // The owner decides: the shown value changes when the setting does.
    Q_EMIT toggledByUser(!isChecked());
}

void SettingsSwitch::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 2, -1, -2);
    const double r = track.height() / 2;
    p.setPen(isChecked() ? Qt::NoPen : QPen(t.scheme.outline, 1.5));
    p.setBrush(isChecked() ? t.tokens.accent : t.scheme.surfaceVariant);
    p.drawRoundedRect(track, r, r);
    // The knob is larger when on: in a track 28 high it is 22 across when on and 18 when off. Its
    // centre lies one track radius in from the end, which makes it concentric with the rounded
    // end.
    const double d = isChecked() ? track.height() - 6 : track.height() - 10;
    const double cx = isChecked() ? track.right() - r : track.left() + r;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? t.scheme.onPrimary : t.scheme.outline);
    p.drawEllipse(QPointF(cx, track.center().y()), d / 2, d / 2);
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(withOpacity(t.tokens.accent, 0.5), 2));
        p.drawRoundedRect(track.adjusted(-1, -1, 1, 1), r + 1, r + 1);
    }
}

// Joins a switch and its whole row to one callback, which receives the opposite of the value
// shown. onChanged must hold a function, as it is called unchecked, and the switch moves only when
// the caller sets it after the setting has changed.
SettingsTile *makeSettingsSwitchTile(SettingsGlyph icon, const QString &title, bool on,
                                     std::function<void(bool)> onChanged, QWidget *parent)
{
    auto *tile = new SettingsTile(icon, title, parent);
    auto *sw = new SettingsSwitch(on);
    sw->setAccessibleName(title);
    tile->setTrailing(sw);
    QObject::connect(sw, &SettingsSwitch::toggledByUser, tile, [onChanged](bool v) { onChanged(v); });
    // sw is a plain pointer: giving the tile another trailing widget deletes the switch, so the
    // tap action has to be replaced along with it.
    tile->setOnTap([sw, onChanged] { onChanged(!sw->isChecked()); });
    return tile;
}

// ---- Option sheet ----

qk::Future<std::optional<int>> showSettingsOptionSheetIndexed(QWidget *context,
                                                              const QList<SettingsOptionChoice> &options,
                                                              const QString &title,
                                                              const std::optional<QString> &message)
{
    const ViewTheme t = ViewTheme::current();
    AdaptivePopoverOptions popover;
    popover.backgroundColor = t.tokens.surface;
    // The builder captures options, title and message by value, so it does not depend on the
    // caller's arguments staying alive.
    const qk::Future<QVariant> shown = showAdaptivePopover(
        context,
        [options, title, message](OverlayRoute &route) -> QWidget * {
            const ViewTheme t = ViewTheme::current();
            auto *sheet = new QWidget;
            sheet->setObjectName(QStringLiteral("settings-option-sheet"));
            auto *column = new QVBoxLayout(sheet);
            column->setContentsMargins(8, 18, 8, 12);
            column->setSpacing(2);
            auto *heading = new QLabel(title, sheet);
            heading->setTextFormat(Qt::PlainText);
            heading->setObjectName(QStringLiteral("settings-option-sheet-title"));
            heading->setFont(scaled(heading->font(), 1.2, QFont::Bold));
            // Without a note the heading leaves 8 below itself; with one it leaves 2, and the note
            // carries the 8 before the rows.
            heading->setContentsMargins(14, 0, 14, message ? 2 : 8);
            setLabelColor(heading, t.tokens.textPrimary);
            column->addWidget(heading);
            if (message) {
                auto *note = new QLabel(*message, sheet);
                note->setTextFormat(Qt::PlainText);
                note->setWordWrap(true);
                note->setFont(scaled(note->font(), 0.9, QFont::Normal));
                note->setContentsMargins(14, 0, 14, 8);
                setLabelColor(note, t.onSurfaceVariant());
                column->addWidget(note);
            }
            // A click that comes after the route is destroyed finds null here and does nothing.
            QPointer<OverlayRoute> owner(&route);
            for (int i = 0; i < options.size(); ++i) {
                auto *row = new OptionRow(options[i], sheet);
                row->setObjectName(QStringLiteral("settings-option-%1").arg(i));
                QObject::connect(row, &QAbstractButton::clicked, sheet, [owner, i] {
                    // The route is popped with the position, not the label, so options with equal
                    // labels stay distinct.
                    if (owner)
                        owner->pop(i);
                });
                column->addWidget(row);
            }
            return sheet;
        },
        380, popover);
    // The callback below holds its own copy of the promise, so the result can arrive after this
    // function has returned.
    qk::Promise<std::optional<int>> picked;
    shown.onFinished([shown, picked] {
        // An error and a dismissal both leave an invalid QVariant and become nullopt. Validity is
        // tested instead of the number, so picking the first option still yields 0.
        const QVariant v = shown.hasError() ? QVariant() : shown.result();
        picked.setValue(v.isValid() ? std::optional<int>(v.toInt()) : std::nullopt);
    });
    return picked.future();
}
