/*
 * Builds the subtitle settings panel out of rows of pills and opens it in an adaptive popover. A
 * tap doesn't select its pill: it calls a setter on a settings service, whose watched values then
 * trigger refresh(), and that reads the stored state back into the pills. refresh() finds pills by
 * object name, so the names given in the constructor and those it looks up must stay the same. The
 * panel also builds when a service or the controller is missing.
 */
#include "features/subtitle/subtitle_settings_sheet.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "features/player/subtitle_controller.h"
#include "features/subtitle/subtitle_labels.h"
#include "platform/registry.h"
#include "services/language/language_settings_service.h"
#include "services/subtitle/subtitle_settings_service.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/view_theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

// ---- ChoicePill ----

ChoicePill::ChoicePill(const QString &label, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
    , m_onTap(std::move(onTap))
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by Tab only, so a mouse click doesn't leave the focus ring on the pill.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(label);
    setAttribute(Qt::WA_Hover);
    followTheme(this);
}

void ChoicePill::setSelected(bool selected)
{
    // refresh() sets every pill on any change, so unchanged ones skip the repaint.
    if (selected != m_selected) {
        m_selected = selected;
        update();
    }
}

void ChoicePill::setPillEnabled(bool enabled)
{
    // This is the pill's own flag, not QWidget::setEnabled: a resting pill still receives mouse
    // and key events, and tap() is what drops them.
    if (enabled != m_enabled) {
        m_enabled = enabled;
        setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void ChoicePill::tap()
{
    // Mouse and keyboard both end here, so the enabled check is needed in one place only. An empty
    // callback is allowed.
    if (m_enabled && m_onTap)
        m_onTap();
}

void ChoicePill::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the middle of the 1 px border on pixel centres, so it is drawn
    // sharp and not cut off at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = r.height() / 2;
    // A disabled pill is drawn unselected even if m_selected is still set.
    const bool selected = m_enabled && m_selected;
    QColor text;
    if (selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.scheme.primary);
        p.drawRoundedRect(r, radius, radius);
        text = t.scheme.onPrimary;
    } else {
        QColor border = t.tokens.separator;
        if (!m_enabled)
            border = withOpacity(border, 0.5);
        p.setPen(QPen(border, 1));
        p.setBrush(m_enabled && m_hovered ? withOpacity(t.tokens.textPrimary, 0.05)
                                          : QColor(Qt::transparent));
        p.drawRoundedRect(r, radius, radius);
        text = m_enabled ? t.tokens.textPrimary : withOpacity(t.scheme.onSurface, 0.38);
    }
    // Drawn after the fill so that it shows on selected pills too. The radius shrinks by the same
    // 1 px as the rectangle, which keeps the corners parallel.
    if (hasFocus()) {
        p.setPen(QPen(t.tokens.accent, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
    // A long label first steps down a size or two, then is cut with an ellipsis.
    const QRectF textRect = r.adjusted(4, 0, -4, 0);
    QFont f = QApplication::font();
    f.setBold(true);
    // Tries 13, 12 and 11 px and stops at the first that fits. If none does, the font stays at 11
    // px and elidedText below shortens the label; a label that fits passes through it unchanged.
    for (int px = 13; px >= 11; --px) {
        f.setPixelSize(px);
        if (QFontMetrics(f).horizontalAdvance(m_label) <= textRect.width())
            break;
    }
    p.setFont(f);
    p.setPen(text);
    p.drawText(textRect, Qt::AlignCenter,
               QFontMetrics(f).elidedText(m_label, Qt::ElideRight, int(textRect.width())));
}

void ChoicePill::mouseReleaseEvent(QMouseEvent *e)
{
    // Qt sends the release to the widget that was pressed, even when the pointer has left it, so
    // dragging off the pill before letting go cancels the tap.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        tap();
}

void ChoicePill::keyPressEvent(QKeyEvent *e)
{
    // Other keys go to the base class, which ignores them so that they reach the parent widgets,
    // for example Escape to close a popup.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)
        tap();
    else
        QWidget::keyPressEvent(e);
}

void ChoicePill::enterEvent(QEnterEvent *)
{
    // The hover tint is chosen in paintEvent, so the flag has no visible effect without a repaint.
    m_hovered = true;
    update();
}

void ChoicePill::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

// ---- the sheet ----

namespace {

QLabel *heading(const QString &text, int px, QWidget *parent)
{
    return subtitleLabel(text, px, QFont::Bold, ViewTheme::current().tokens.textPrimary, parent);
}

QWidget *pillRow(const QList<ChoicePill *> &pills)
{
    // Created without a parent: the column layout adopts the row, as the row's layout adopts the
    // pills, and Qt then deletes them along with the sheet.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(SubtitleSettingsSheet::kPillGap);
    // The equal stretch of 1 gives the pills in a row the same share of the width.
    for (ChoicePill *pill : pills)
        layout->addWidget(pill, 1);
    return row;
}

} // namespace

SubtitleSettingsSheet::SubtitleSettingsSheet(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("subtitle-settings-sheet"));
    // Either service may be null. The mode, size and highlight pills are still built then, and
    // their taps do nothing.
    auto *settings = SubtitleSettingsService::maybe();
    auto *language = qk::Registry::instance().tryFind<LanguageSettingsService>();
    // Looked up once: the panel follows this controller while it is open.
    auto *controller = SubtitleController::maybe();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 20);
    column->setSpacing(0);
    column->addWidget(heading(trKey(QStringLiteral("player.subtitleSettings")), 17, this));

    // Captures locals by reference, which is fine only because it is called within this
    // constructor. Groups appear in the order of the calls.
    auto group = [&](const QString &labelKey, const QList<ChoicePill *> &pills) {
        column->addSpacing(18);
        column->addWidget(heading(trKey(labelKey), 13, this));
        column->addSpacing(8);
        column->addWidget(pillRow(pills));
    };

    QList<ChoicePill *> modes;
    for (SubtitleDisplayMode mode : {SubtitleDisplayMode::bilingual, SubtitleDisplayMode::original,
                                     SubtitleDisplayMode::translation, SubtitleDisplayMode::off}) {
        // The pointer and the mode are captured by value because the callback outlives the
        // constructor and the loop variable.
        auto *pill = new ChoicePill(trKey(SubtitleDisplayModes::labelKey(mode)), [settings, mode] {
            if (settings)
                (void)settings->setMode(mode);
        });
        // This name is the key that refresh() and pill() search for; changing it here alone would
        // leave the pill without its selected state.
        pill->setObjectName(QStringLiteral("subtitle-mode-") + SubtitleDisplayModes::name(mode));
        pill->setProperty("value", int(mode));
        modes.append(pill);
    }
    group(QStringLiteral("subtitle.textMode"), modes);

    QList<ChoicePill *> sizes;
    for (SubtitleTextSize size : {SubtitleTextSize::small, SubtitleTextSize::standard,
                                  SubtitleTextSize::large, SubtitleTextSize::extraLarge}) {
        auto *pill = new ChoicePill(trKey(SubtitleTextSizes::labelKey(size)), [settings, size] {
            if (settings)
                (void)settings->setTextSize(size);
        });
        pill->setObjectName(QStringLiteral("subtitle-text-size-") + SubtitleTextSizes::name(size));
        sizes.append(pill);
    }
    group(QStringLiteral("subtitle.textSize"), sizes);

    // Two pills stand for one boolean: this one stores true, the sentence pill false.
    auto *word = new ChoicePill(trKey(QStringLiteral("player.highlightWord")), [settings] {
        if (settings)
            (void)settings->setWordLevel(true);
    });
    word->setObjectName(QStringLiteral("subtitle-highlight-word"));
    auto *sentence = new ChoicePill(trKey(QStringLiteral("player.highlightSentence")), [settings] {
        if (settings)
            (void)settings->setWordLevel(false);
    });
    sentence->setObjectName(QStringLiteral("subtitle-highlight-sentence"));
    group(QStringLiteral("subtitle.highlightMode"), {word, sentence});

    // Without the language service the whole group is left out, as there would be no value to show
    // or change.
    if (language) {
        // The language names read the same in every interface language.
        auto *zh = new ChoicePill(QStringLiteral("简体中文"),
                                  [language] { (void)language->setNativeLang(QStringLiteral("zh-Hans")); });
        zh->setObjectName(QStringLiteral("subtitle-native-zh-Hans"));
        auto *ja = new ChoicePill(QStringLiteral("日本語"),
                                  [language] { (void)language->setNativeLang(QStringLiteral("ja")); });
        ja->setObjectName(QStringLiteral("subtitle-native-ja"));
        group(QStringLiteral("subtitle.nativeLang"), {zh, ja});
        // The language pills only write the setting; this listener is what moves the selection,
        // also when the language is changed elsewhere while the panel is open.
        m_watchers.push_back(language->nativeLang.listen(this, [this] { refresh(); }));
    }
    if (settings) {
        m_watchers.push_back(settings->mode.listen(this, [this] { refresh(); }));
        m_watchers.push_back(settings->textSize.listen(this, [this] { refresh(); }));
        m_watchers.push_back(settings->wordLevel.listen(this, [this] { refresh(); }));
    }
    // Word timings can change while the panel is open, and the highlight pills must then be
    // enabled or put to rest.
    if (controller)
        m_watchers.push_back(controller->hasWordTimings.listen(this, [this] { refresh(); }));
    setProperty("hasController", controller != nullptr);
    setFixedWidth(kWidth);
    followTheme(this);
    // Must follow the groups: refresh() silently skips pills that aren't in the widget tree yet.
    refresh();
}

ChoicePill *SubtitleSettingsSheet::pill(const QString &key) const
{
    // The search is recursive, which is needed because pills are children of their row and not of
    // the sheet. It gives null for an unknown name, so callers check the result.
    return findChild<ChoicePill *>(key);
}

void SubtitleSettingsSheet::refresh()
{
    auto *settings = SubtitleSettingsService::maybe();
    auto *controller = SubtitleController::maybe();
    auto *language = qk::Registry::instance().tryFind<LanguageSettingsService>();
    // Without the settings service the panel shows bilingual, standard size and, further down,
    // word highlighting.
    const SubtitleDisplayMode mode = settings ? settings->mode() : SubtitleDisplayMode::bilingual;
    const SubtitleTextSize size = settings ? settings->textSize() : SubtitleTextSize::standard;
    // Visits all the modes and not just the new one, so the old selection is cleared in the same
    // pass: going from bilingual to off sets the first to false and the last to true.
    for (SubtitleDisplayMode m : {SubtitleDisplayMode::bilingual, SubtitleDisplayMode::original,
                                  SubtitleDisplayMode::translation, SubtitleDisplayMode::off})
        if (auto *p = pill(QStringLiteral("subtitle-mode-") + SubtitleDisplayModes::name(m)))
            p->setSelected(m == mode);
    for (SubtitleTextSize s : {SubtitleTextSize::small, SubtitleTextSize::standard, SubtitleTextSize::large,
                               SubtitleTextSize::extraLarge})
        if (auto *p = pill(QStringLiteral("subtitle-text-size-") + SubtitleTextSizes::name(s)))
            p->setSelected(s == size);
    // Without word timings the highlight level means nothing: both pills rest, the stored choice stays.
    const bool timings = controller && controller->hasWordTimings();
    // With timings and wordLevel false, only the sentence pill is selected. Without timings
    // neither is, whatever wordLevel holds.
    const bool wordLevel = settings ? settings->wordLevel() : true;
    if (auto *p = pill(QStringLiteral("subtitle-highlight-word"))) {
        p->setPillEnabled(timings);
        p->setSelected(timings && wordLevel);
    }
    if (auto *p = pill(QStringLiteral("subtitle-highlight-sentence"))) {
        p->setPillEnabled(timings);
        p->setSelected(timings && !wordLevel);
    }
    // A native language other than these two leaves both pills unselected.
    if (language) {
        if (auto *p = pill(QStringLiteral("subtitle-native-zh-Hans")))
            p->setSelected(language->nativeLang() == QStringLiteral("zh-Hans"));
        if (auto *p = pill(QStringLiteral("subtitle-native-ja")))
            p->setSelected(language->nativeLang() == QStringLiteral("ja"));
    }
}

qk::Future<void> showSubtitleSettingsSheet(QWidget *context)
{
    AdaptivePopoverOptions options;
    options.backgroundColor = PodcastTokens::of(context).surface;
    options.isScrollControlled = true;
    // The builder captures nothing, so it doesn't depend on this function's locals whenever it
    // runs.
    const auto shown = showAdaptivePopover(
        context,
        [](OverlayRoute &) -> QWidget * {
            auto *scroll = new QScrollArea;
            scroll->setObjectName(QStringLiteral("subtitle-settings-scroll"));
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            // The viewport and the scroll area leave their background unpainted, so the surface
            // colour set in the options shows through.
            scroll->viewport()->setAutoFillBackground(false);
            scroll->setStyleSheet(QStringLiteral("background: transparent;"));
            auto *sheet = new SubtitleSettingsSheet;
            // The scroll area takes ownership of the sheet.
            scroll->setWidget(sheet);
            scroll->setFixedWidth(SubtitleSettingsSheet::kWidth);
            // A sheet 480 high asks for all of it, while one of 700 asks for 560 and scrolls the
            // rest.
            scroll->setMinimumHeight(std::min(sheet->sizeHint().height(), 560));
            return scroll;
        },
        SubtitleSettingsSheet::kWidth, options);
    // Turns the end of the popover into a plain future: it completes when the popover finishes and
    // carries no result, as the settings were already stored on each tap.
    qk::Promise<void> done;
    shown.onFinished([done]() mutable { done.setValue(); });
    return done.future();
}
