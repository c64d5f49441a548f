// The theme sheet of the settings tab: the appearance mode as a segmented control and one swatch
// per palette. Both apply at once and the sheet stays open, rebuilt from the theme controller.
#pragma once

#include "app/theme/app_palette.h"
#include "platform/future.h"

#include <QAbstractButton>
#include <QVariant>
#include <QWidget>

class AppThemeController;
class QVBoxLayout;

// A circle filled with the palette's accent gradient in the current brightness.
class PaletteSwatch : public QWidget
{
    Q_OBJECT
public:
    PaletteSwatch(AppPalette palette, int diameter, QWidget *parent = nullptr);
    AppPalette palette() const { return m_palette; }
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    AppPalette m_palette;
    int m_diameter;
};

// A swatch inside a ring that shows while the palette is selected; an accessible button named
// after the palette.
class PaletteOption : public QAbstractButton
{
    Q_OBJECT
public:
    PaletteOption(AppPalette palette, bool selected, QWidget *parent = nullptr);
    AppPalette palette() const { return m_palette; }
    QSize sizeHint() const override { return {48, 48}; }

protected:
    void paintEvent(QPaintEvent *) override;
    // The owner selects the palette; a click alone does not.
    void nextCheckState() override;

private:
    AppPalette m_palette;
};

class ThemeSheet : public QWidget
{
    Q_OBJECT
public:
    explicit ThemeSheet(AppThemeController *theme, QWidget *parent = nullptr);

private:
    void rebuild();
    AppThemeController *m_theme;
    QVBoxLayout *m_column;
    bool m_queued = false;
};

qk::Future<QVariant> showThemeSheet(QWidget *context, AppThemeController *theme);
