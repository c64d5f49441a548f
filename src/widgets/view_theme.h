// The colours a shared view paints with, read from the applied application theme at paint time.
#pragma once

#include "app/theme/app_theme.h"

#include <QColor>
#include <QPainter>
#include <QRectF>

class QWidget;

struct ViewTheme
{
    bool dark = false;
    PodcastTokens tokens;
    ColorScheme scheme;

    static ViewTheme current();
    // The theme's divider colour.
    QColor divider() const { return scheme.outlineVariant; }
    // on-surface-variant, or on-surface when the scheme has none.
    QColor onSurfaceVariant() const
    {
        return scheme.onSurfaceVariant.isValid() ? scheme.onSurfaceVariant : scheme.onSurface;
    }
    QColor outlineVariantOr(const QColor &fallback) const
    {
        return scheme.outlineVariant.isValid() ? scheme.outlineVariant : fallback;
    }
};

// c with its alpha multiplied by opacity.
QColor withOpacity(QColor c, double opacity);
// over blended on top of base at the given opacity (opaque result when base is opaque).
QColor blendOver(const QColor &base, const QColor &over, double opacity);

// Repaints (and calls onChange, when given) whenever the applied theme changes.
void followTheme(QWidget *widget, std::function<void()> onChange = {});

// A soft drop shadow under a rounded rectangle, drawn as stacked translucent rings (no offscreen
// blur), cheap enough for every frame.
void paintSoftShadow(QPainter &p, const QRectF &rect, double radius, const QColor &color, QPointF offset,
                     double blur);
