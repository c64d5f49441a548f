// The slider puzzle while the piece is dragged: one pointer move and the repaint it causes, in a
// view 420 px wide over a 320 × 160 picture with a 60 px piece, as the captcha server sends them.
// Target: under 4 ms a step.
#include "qk_slider_captcha/slider_captcha_widget.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "widgets_benchmark_main.h"

namespace {

// Times one pointer move plus one repaint of the slider puzzle, without a network. StillChallenge
// draws a background and a piece, encodes them with png() and hands the same challenge to every
// request through a future that is already complete. The benchmark shows the widget, starts a drag
// at the centre of the piece and keeps that single drag open while the timed loop moves and
// renders.
QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A busy picture (so scaling and blending do real work) and a round piece.
class StillChallenge final : public SliderCaptchaClient
{
public:
    StillChallenge()
    {
        QImage background(320, 160, QImage::Format_RGB32);
        QPainter p(&background);
        // Forty stripes of 8 px cover the 320 px width. Hues advance by 37 degrees and wrap, so
        // neighbours differ clearly: stripe 10 gets 370 % 360 = 10.
        for (int i = 0; i < 40; ++i)
            p.fillRect(i * 8, 0, 8, 160, QColor::fromHsv((i * 37) % 360, 120, 200));
        p.setRenderHint(QPainter::Antialiasing);
        // Circles step 25 px to the right and cycle through three heights, 40, 80 and 120: number
        // 4 is centred at (100, 80).
        for (int i = 0; i < 12; ++i)
            p.drawEllipse(QPointF(25.0 * i, 40.0 + (i % 3) * 40), 18, 18);
        // Painting has to be finished before the image is encoded below.
        p.end();
        QImage piece(60, 60, QImage::Format_ARGB32);
        // A new QImage has undefined pixels; clearing them keeps the area outside the rounded
        // shape transparent.
        piece.fill(Qt::transparent);
        QPainter q(&piece);
        q.setRenderHint(QPainter::Antialiasing);
        q.setBrush(QColor(255, 255, 255, 210));
        q.drawRoundedRect(QRectF(2, 2, 56, 56), 10, 10);
        q.end();
        m_challenge.token = QStringLiteral("bench");
        m_challenge.backgroundImage = png(background);
        m_challenge.pieceImage = png(piece);
        // The 60 px piece then covers rows 50 to 109, inside the 160 px picture.
        m_challenge.startY = 50;
        m_challenge.width = 320;
        m_challenge.height = 160;
        m_challenge.pieceSize = 60;
    }
    qk::Future<SliderChallenge> generate(const QString &) override
    {
        return qk::Future<SliderChallenge>::ready(m_challenge);
    }
    // Ignores the token and the trail and answers at once with a default-constructed result.
    qk::Future<SliderVerifyResult> verify(const QString &, int, int, const QList<SliderTrailPoint> &) override
    {
        return qk::Future<SliderVerifyResult>::ready(SliderVerifyResult{});
    }

private:
    SliderChallenge m_challenge;
};

SliderCaptchaTheme theme()
{
    SliderCaptchaTheme t;
    t.border = QColor(0x79, 0x74, 0x7e);
    t.background = QColor(0xe7, 0xe0, 0xec);
    t.errorText = QColor(0xb3, 0x26, 0x1e);
    t.text = QColor(0x1d, 0x1b, 0x20);
    t.tipBackground = QColor(0x32, 0x2f, 0x35, 200);
    t.tipText = QColor(0xf5, 0xef, 0xf7);
    return t;
}

} // namespace

static void BM_SliderPuzzleDragStep(benchmark::State &state)
{
    SliderCaptchaLocalization texts{QStringLiteral("Security check"), QStringLiteral("Drag the slider"),
                                    QStringLiteral("Verified"),       QStringLiteral("Failed"),
                                    QStringLiteral("Refresh"),        QStringLiteral("Cancel"),
                                    QStringLiteral("Network error"),  QStringLiteral("Drag")};
    SliderCaptchaWidget view(std::make_shared<StillChallenge>(), texts, theme(), 420, 420);
    view.resize(view.sizeHint());
    view.show();
    QCoreApplication::processEvents();
    SliderCaptchaPuzzle *puzzle = view.puzzle();
    // The buffer is sized in device pixels and then given the ratio, so painting stays in widget
    // coordinates: at a ratio of 2, a 400 × 200 puzzle gets 800 × 400 pixels.
    QImage frame(puzzle->size() * puzzle->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(puzzle->devicePixelRatio());
    QPointF at = puzzle->pieceRect().center();
    puzzle->beginDrag(at);
    int step = 0;
    for (auto _ : state) {
        // Back and forth across the picture, 3 px a move, as a hand drags.
        const double dx = (step++ / 80) % 2 == 0 ? 3 : -3;
        // Eighty moves of 3 px go 240 px right, the next eighty come back. The vertical steps run
        // through -1, 0, 1, 2, -2, which sum to zero, so the pointer never drifts away.
        at += QPointF(dx, (step % 5) - 2);
        puzzle->moveDrag(at);
        QPainter p(&frame);
        puzzle->render(&p);
        p.end();
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["width"] = puzzle->width();
}
BENCHMARK(BM_SliderPuzzleDragStep)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return runWidgetsBenchmarks(argc, argv);
}
