/*
 * Gives painted widgets their colours from the applied theme and has them repaint when it changes.
 * ViewTheme::current copies the applied theme's colours, withOpacity and blendOver derive further
 * ones from them, and followTheme ties a widget to the host's revision. paintSoftShadow needs only
 * a painter and a colour.
 */
#include "widgets/view_theme.h"

#include <QPainterPath>
#include <QWidget>

#include <cmath>

ViewTheme ViewTheme::current()
{
    const AppTheme &theme = AppThemeHost::instance().current();
    ViewTheme t;
    t.dark = theme.brightness == Brightness::dark;
    t.tokens = theme.tokens ? *theme.tokens : PodcastTokens::coral(theme.brightness);
    t.scheme = theme.scheme;
    return t;
}

QColor withOpacity(QColor c, double opacity)
{
    c.setAlphaF(float(std::clamp(c.alphaF() * opacity, 0.0, 1.0)));
    return c;
}

// Source-over blending: each channel is weighted by its layer's alpha and divided by the result's.
// White at 0.25 over opaque black gives outA 1 and channels of 0.25.
QColor blendOver(const QColor &base, const QColor &over, double opacity)
{
    const double a = over.alphaF() * opacity;
    const double ba = base.alphaF();
    const double outA = a + ba * (1 - a);
    // Neither layer is visible, and mix would divide by zero.
    if (outA <= 0)
        return QColor(0, 0, 0, 0);
    auto mix = [&](double o, double b) { return (o * a + b * ba * (1 - a)) / outA; };
    QColor c;
    c.setRgbF(float(mix(over.redF(), base.redF())), float(mix(over.greenF(), base.greenF())),
              float(mix(over.blueF(), base.blueF())), float(outA));
    return c;
}

void followTheme(QWidget *widget, std::function<void()> onChange)
{
    AppThemeHost::instance().revision.listen(widget, [widget, onChange = std::move(onChange)] {
        if (onChange)
            onChange();
        widget->update();
    });
}

void paintSoftShadow(QPainter &p, const QRectF &rect, double radius, const QColor &color, QPointF offset,
                     double blur)
{
    if (color.alpha() == 0 || blur <= 0)
        return;
    p.save();
    p.setPen(Qt::NoPen);
    // A blur of 24 gives 8 rings, from 12 px out at alpha factor 0.025 to 1.5 px out at 0.2.
    const int steps = std::max(4, int(blur / 3));
    const QRectF base = rect.translated(offset);
    // Each ring adds a share of the colour; together they fall off towards the blurred edge.
    for (int i = steps; i >= 1; --i) {
        const double grow = blur * 0.5 * double(i) / steps;
        const double share = 1.0 / steps;
        QColor c = color;
        c.setAlphaF(float(color.alphaF() * share * 1.6 * (1.0 - double(i - 1) / steps)));
        p.setBrush(c);
        const QRectF r = base.adjusted(-grow, -grow, grow, grow);
        p.drawRoundedRect(r, radius + grow, radius + grow);
    }
    p.restore();
}
