// The one Gaussian blur of the program's backdrops (glass surfaces, cover backdrops). A large sigma
// is blurred on a copy scaled down so the remaining sigma is a few pixels: the result is that
// smaller image, drawn stretched over the original rectangle (the blur hides the scaling).
#pragma once

#include <QImage>

class QWidget;

namespace BackdropBlur {

// image blurred as by a Gaussian of sigma, in image pixels. Three box blurs of matched widths stand
// in for the Gaussian; edges repeat their outermost pixels.
QImage blurred(const QImage &image, double sigma);

// How much smaller than the source the blur works: sigma / scale stays near 3.
double scaleFor(double sigma);

// Everything stacked below widget inside its own rectangle, painted into an image at scale
// (siblings below it and its ancestors' own painting, up to its window): what shows through it.
QImage renderBeneath(const QWidget *widget, double scale);

} // namespace BackdropBlur
