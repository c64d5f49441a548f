/*
 * Makes the blurred pictures that backdrops are built from. One half paints what is stacked below
 * a widget into an image; the other softens an image by shrinking it, running box blurs over its
 * rows and columns, and returning the small result. The shrink factor comes from scaleFor, which
 * bounds the sigma left for the boxes. Nothing is kept between calls.
 */
#include "widgets/backdrop_blur.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace BackdropBlur {
namespace {

// Box widths whose three passes give a Gaussian of sigma (the usual moment matching).
std::array<int, 3> boxesFor(double sigma)
{
    // For sigma 3, ideal is sqrt(37), about 6.08, so lower is 5 and upper 7; m is round(-36 / -24)
    // = 2, and the widths come out as 5, 5, 7.
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = int(std::floor(ideal));
    // Odd widths give the box a centre pixel, so the blur does not shift the image.
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double m =
        std::round((12 * sigma * sigma - 3.0 * lower * lower - 4.0 * 3 * lower - 3 * 3) / (-4.0 * lower - 4));
    std::array<int, 3> sizes{};
    for (int i = 0; i < 3; ++i)
        sizes[size_t(i)] = std::max(1, i < m ? lower : upper);
    return sizes;
}

// One box pass along lines of n pixels (4 channels each), radius r, from src to dst; stride is the
// distance between neighbouring pixels of a line and lineStep between lines.
void boxPass(const uint8_t *src, uint8_t *dst, int lines, int n, int stride, int lineStep, int r)
{
    // A running sum per channel slides along the line, so the cost per pixel does not grow with r.
    const int width = 2 * r + 1;
    for (int line = 0; line < lines; ++line) {
        const uint8_t *in = src + size_t(line) * lineStep;
        uint8_t *out = dst + size_t(line) * lineStep;
        // Indices beyond the line read its end pixels: with n = 10, at(-3) is pixel 0 and at(12)
        // is pixel 9.
        auto at = [&](int i) { return in + size_t(std::clamp(i, 0, n - 1)) * stride; };
        int sum[4] = {0, 0, 0, 0};
        for (int i = -r; i <= r; ++i)
            for (int c = 0; c < 4; ++c)
                sum[c] += at(i)[c];
        for (int i = 0; i < n; ++i) {
            uint8_t *o = out + size_t(i) * stride;
            // Half the width is added to round to nearest: a sum of 13 over width 5 gives 15 / 5 =
            // 3.
            for (int c = 0; c < 4; ++c)
                o[c] = uint8_t((sum[c] + width / 2) / width);
            // The pixel leaving the window lies at or behind the one just written, so src and dst
            // must be different buffers.
            const uint8_t *add = at(i + r + 1);
            const uint8_t *drop = at(i - r);
            for (int c = 0; c < 4; ++c)
                sum[c] += add[c] - drop[c];
        }
    }
}

} // namespace

double scaleFor(double sigma)
{
    // Sigma 12 gives 0.25, and 12 * 0.25 leaves 3 to blur.
    return sigma <= 3 ? 1.0 : 3.0 / sigma;
}

QImage blurred(const QImage &image, double sigma)
{
    if (image.isNull() || sigma <= 0)
        return image;
    const double scale = scaleFor(sigma);
    // Premultiplied colour keeps transparent pixels from tinting the average, and boxPass relies
    // on four bytes per pixel.
    QImage work = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (scale < 1)
        work = work.scaled(std::max(1, int(std::lround(work.width() * scale))),
                           std::max(1, int(std::lround(work.height() * scale))), Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
    const double s = sigma * scale;
    const int w = work.width();
    const int h = work.height();
    QImage other(w, h, QImage::Format_ARGB32_Premultiplied);
    // Both images share width and format, so one line length serves both.
    const int bpl = int(work.bytesPerLine());
    for (int box : boxesFor(s)) {
        const int r = (box - 1) / 2;
        // A box of width 1 changes nothing; skipping both passes keeps the current result in work.
        if (r <= 0)
            continue;
        // Rows, then columns; each pass from one buffer to the other and back.
        boxPass(work.constBits(), other.bits(), h, w, 4, bpl, r);
        // work may still share the caller's pixels here; bits() detaches it before the first
        // write.
        boxPass(other.constBits(), work.bits(), w, h, bpl, 4, r);
    }
    return work;
}

QImage renderBeneath(const QWidget *widget, double scale)
{
    const QWidget *window = widget->window();
    // The widget's rectangle in window coordinates, the common ground for all layers.
    const QRect area(widget->mapTo(window, QPoint(0, 0)), widget->size());
    QImage image(std::max(1, int(std::ceil(area.width() * scale))),
                 std::max(1, int(std::ceil(area.height() * scale))), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    // The layers from the bottom up: at each level, the parent's own painting, then its children
    // stacked below the branch that leads to widget.
    struct Layer
    {
        QWidget *widget;
        // False for ancestors, whose children would otherwise include widget itself.
        bool withChildren;
    };
    std::vector<std::vector<Layer>> levels;
    // Climbs from widget to its window, so the levels are gathered innermost first and painted in
    // reverse.
    for (const QWidget *branch = widget; branch != window && branch->parentWidget();
         branch = branch->parentWidget()) {
        QWidget *parent = branch->parentWidget();
        std::vector<Layer> level{{parent, false}};
        for (QObject *child : parent->children()) {
            // Qt keeps child widgets in stacking order, lowest first, so whatever follows branch
            // lies above it.
            if (child == branch)
                break;
            auto *w = qobject_cast<QWidget *>(child);
            if (w && !w->isWindow() && w->isVisible())
                level.push_back({w, true});
        }
        levels.push_back(std::move(level));
    }

    QPainter p(&image);
    p.scale(scale, scale);
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        for (const Layer &layer : *level) {
            const QPoint origin = layer.widget->mapTo(window, QPoint(0, 0));
            // The overlap in the layer's own coordinates: a layer at x = 100 under an area from x
            // = 130 starts at 30, and is painted at 100 + 30 - 130 = 0.
            const QRect part = area.translated(-origin).intersected(layer.widget->rect());
            if (part.isEmpty())
                continue;
            layer.widget->render(&p, origin + part.topLeft() - area.topLeft(), QRegion(part),
                                 layer.withChildren ? QWidget::DrawChildren | QWidget::DrawWindowBackground
                                                    : QWidget::DrawWindowBackground);
        }
    }
    return image;
}

} // namespace BackdropBlur
