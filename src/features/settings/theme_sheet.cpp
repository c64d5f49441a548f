/*
 * Paints the palette circles and builds the sheet in which the user picks the appearance mode and
 * the palette. A choice goes only to the theme controller. Its mode and palette listeners then
 * queue a rebuild, which empties the column and builds the widgets again from the controller's
 * values. The selection on screen is therefore read back from the controller and not kept by the
 * buttons.
 */
#include "features/settings/theme_sheet.h"

#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "features/settings/settings_controls.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/shared_controls.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

PaletteSwatch::PaletteSwatch(AppPalette palette, int diameter, QWidget *parent)
    : QWidget(parent)
    , m_palette(palette)
    , m_diameter(diameter)
{
    setObjectName(QStringLiteral("palette-swatch"));
    setFixedSize(diameter, diameter);
    setAccessibleName(trKey(palette.labelKey()));
    followTheme(this);
}

void PaletteSwatch::paintEvent(QPaintEvent *)
{
    // Looked up at each paint and not stored, so a switch between light and dark needs only a
    // repaint.
    const PodcastTokens &tokens =
        m_palette.tokensFor(ViewTheme::current().dark ? Brightness::dark : Brightness::light);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel on each side keeps the smoothed edge inside the widget: a diameter of 34 gives
    // a circle from 0.5 to 33.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0, tokens.accentLight);
    gradient.setColorAt(1, tokens.accent);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(box);
}

PaletteOption::PaletteOption(AppPalette palette, bool selected, QWidget *parent)
    : QAbstractButton(parent)
    , m_palette(palette)
{
    setObjectName(QStringLiteral("theme-palette-") + palette.name());
    // Must come before setChecked, which has no effect on a button that is not checkable.
    setCheckable(true);
    setChecked(selected);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Has Qt repaint the button when the pointer enters or leaves, which the hover ring in
    // paintEvent depends on.
    setAttribute(Qt::WA_Hover);
    setAccessibleName(trKey(palette.labelKey()));
    setToolTip(trKey(palette.labelKey()));
    setFixedSize(48, 48);
    auto *swatch = new PaletteSwatch(palette, 34, this);
    swatch->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Centres the swatch: (48 - 34) / 2 = 7.
    swatch->move(7, 7);
    followTheme(this);
}

// QAbstractButton calls this on a click and would toggle the checked state. Left empty, a click on
// the palette already selected cannot clear its ring.
void PaletteOption::nextCheckState() {}

void PaletteOption::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The ring runs from 2 to 46. Half of the 2.2 pen reaches out to 0.9, still inside the widget,
    // and the swatch starts at 7, which leaves a gap between the two.
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    if (isChecked()) {
        p.setPen(QPen(t.tokens.accent, 2.2));
        p.drawEllipse(ring);
    } else if (underMouse() || hasFocus()) {
        p.setPen(QPen(withOpacity(t.scheme.onSurface, 0.25), 1.5));
        p.drawEllipse(ring);
    }
}

ThemeSheet::ThemeSheet(AppThemeController *theme, QWidget *parent)
    : QWidget(parent)
    , m_theme(theme)
{
    setObjectName(QStringLiteral("theme-sheet"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(22, 20, 22, 22);
    m_column->setSpacing(10);
    // A change often starts in the click of a button that rebuild is about to replace, so the work
    // waits for the next turn of the event loop. The flag folds several notifications in one turn
    // into a single rebuild.
    auto queue = [this] {
        if (m_queued)
            return;
        m_queued = true;
        // With the sheet as context, Qt drops the call if the sheet is destroyed first.
        QTimer::singleShot(0, this, [this] {
            // Cleared before rebuilding, so a change that arrives during the rebuild queues
            // another one.
            m_queued = false;
            rebuild();
        });
    };
    m_theme->themeMode.listen(this, queue);
    m_theme->palette.listen(this, queue);
    followTheme(this, queue);
    rebuild();
}

void ThemeSheet::rebuild()
{
    clearLayout(m_column);
    const ViewTheme t = ViewTheme::current();
    auto *title =
        settingsLabel(trKey(QStringLiteral("settings.theme")),
                      TextStyles::font(TextStyles::Role::titleLarge, QFont::Bold), t.scheme.onSurface, this);
    m_column->addWidget(title);
    m_column->addSpacing(4);
    m_column->addWidget(settingsLabel(trKey(QStringLiteral("theme.section.mode")),
                                      TextStyles::font(TextStyles::Role::labelLarge), t.onSurfaceVariant(),
                                      this));
    // The handlers below capture this local pointer and not the sheet, so they need only the
    // controller to be alive.
    AppThemeController *theme = m_theme;
    auto *modes = new AppSegmentedControl<ThemeMode>(
        {{ThemeMode::system, trKey(QStringLiteral("theme.system")), QStringLiteral("theme-mode-system")},
         {ThemeMode::light, trKey(QStringLiteral("theme.light")), QStringLiteral("theme-mode-light")},
         {ThemeMode::dark, trKey(QStringLiteral("theme.dark")), QStringLiteral("theme-mode-dark")}},
        theme->themeMode.value(), [theme](ThemeMode mode) { theme->setThemeMode(mode); }, true, std::nullopt,
        this);
    modes->setObjectName(QStringLiteral("theme-mode-control"));
    m_column->addWidget(modes);
    m_column->addSpacing(8);
    auto *paletteLabel =
        settingsLabel(trKey(QStringLiteral("theme.section.palette")) + QStringLiteral(" · ") +
                          trKey(theme->palette.value().labelKey()),
                      TextStyles::font(TextStyles::Role::labelLarge), t.onSurfaceVariant(), this);
    paletteLabel->setObjectName(QStringLiteral("theme-palette-label"));
    m_column->addWidget(paletteLabel);
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    // One stretch before each option and one after the last share the free width equally: four
    // options get five equal gaps.
    for (AppPalette palette : AppPalette::values()) {
        auto *option = new PaletteOption(palette, palette == theme->palette.value(), this);
        connect(option, &QAbstractButton::clicked, this, [theme, palette] { theme->setPalette(palette); });
        row->addStretch(1);
        row->addWidget(option);
    }
    row->addStretch(1);
    m_column->addLayout(row);
}

qk::Future<QVariant> showThemeSheet(QWidget *context, AppThemeController *theme)
{
    AdaptivePopoverOptions options;
    options.backgroundColor = ViewTheme::current().tokens.surface;
    options.isScrollControlled = true;
    // The route goes unused because a choice does not close the sheet; it reaches the controller
    // and not the returned result.
    return showAdaptivePopover(
        context, [theme](OverlayRoute &) -> QWidget * { return new ThemeSheet(theme); }, 380, options);
}
