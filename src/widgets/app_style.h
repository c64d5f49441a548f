// The application's widget style: Fusion, with thin overlay scroll bars drawn from PodcastTokens
// (no arrow buttons, no groove; a rounded thumb that widens while the pointer is over the bar).
#pragma once

#include <QProxyStyle>

class AppStyle : public QProxyStyle
{
    Q_OBJECT
public:
    AppStyle();

    // Installs the style on the application once.
    static void install();

    // The thumb's thickness at rest and under the pointer; the bar itself is kBarExtent wide.
    static constexpr int kBarExtent = 12;
    static constexpr double kThumbThin = 4;
    static constexpr double kThumbWide = 8;

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                     const QPoint &pos, const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    void polish(QWidget *widget) override;
    using QProxyStyle::polish;
};
