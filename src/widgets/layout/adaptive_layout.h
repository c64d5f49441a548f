// The one wide-layout test and the small layout helpers pages use to stay readable on wide windows.
#pragma once

#include "widgets/layout/fold_state.h"

#include <QFont>
#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

class AdaptiveLayoutContext
{
public:
    static constexpr double kWideMinWidth = 1024;

    // Wide from 1024 wide; a landscape foldable that is open also counts. The fold state is read
    // only when the width alone does not decide.
    static bool isWideLayout(const QWidget *context);
    static bool isWideLayoutFor(const QSizeF &window, const std::function<FoldState()> &foldState);

    // The compact shell's side rail (portrait windows with a right system inset of at least 44);
    // a desktop window has no system insets, so 0.
    static double sideRailWidth(const QWidget *context);
    static double sideRailWidthFor(const QSizeF &window, const QMarginsF &systemInsets);

    // The size of the window a context belongs to (the main window without a context).
    static QSizeF windowSizeOf(const QWidget *context);

    // The shell marks each tab's navigator widget, so dialogs and popovers can find "the nearest
    // navigator around the caller".
    static void markAsNavigator(QWidget *widget);
    static QWidget *nearestNavigator(const QWidget *context);
};

// Text scale of compact chrome: larger user settings are reduced to 1.3, smaller ones kept.
double clampChromeTextScale(double scale);
// The theme's base text size (the body style's 14 px at 96 dpi).
inline constexpr double kThemeBasePointSize = 10.5;
// The user's text scale: this desktop has no scale setting of its own, so it is the application
// font's size (Qt takes it from the desktop) over the theme's base size, at least 1; 1 without a
// point size.
double desktopTextScale();
// The scale chrome labels use: the desktop's, capped for chrome.
double chromeTextScale();
// The font at a chrome label's design size in pixels, scaled by chromeTextScale().
QFont chromeFont(QFont font, double designPixels);

// The room a scrolling page of the tabs (and the pages opened from them) leaves under its last
// item, so that it can be scrolled clear of the compact shell's floating mini player and tab bar:
// the view's bottom system inset (none on a desktop window) plus 140.
int shellContentBottomInset(const QWidget *context);
// The room a page that does not scroll keeps under its last control: the shell's content bottom
// inset while the page stands in one of the shell's tab navigators (whose floating bars lie over
// its end), else otherwise.
int pageBottomInset(const QWidget *page, int otherwise);

// A page body at most 700 wide, centred horizontally and aligned to the top. It lays its child out
// with a real layout, so a child that grows (rows added or shown later) tells the scroll area or
// layout around it, which then gives it the height it asks for.
class AdaptiveContentWidth : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 700;
    explicit AdaptiveContentWidth(QWidget *child, QWidget *parent = nullptr);
    QWidget *child() const { return m_child; }

private:
    QWidget *m_child;
};
