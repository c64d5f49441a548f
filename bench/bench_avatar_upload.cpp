// Preparing an avatar for upload as the crop page hands it over (a square picture of 1080 × 1080):
// decoded, averaged down to 200 × 200 and encoded. The worst case is incompressible noise, whose
// 200 × 200 PNG is the largest; a flat picture is the easy case. Target: the worst case under 60 ms.
#include "services/auth/avatar_upload_helper.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

namespace {
constexpr int kSide = 1080;

QByteArray pngOf(const QImage &image)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

const QByteArray &photo(bool noisy)
{
    static const QByteArray flat = [] {
        QImage image(kSide, kSide, QImage::Format_ARGB32);
        image.fill(QColor(0x6a, 0x9f, 0xc4));
        return pngOf(image);
    }();
    static const QByteArray noise = [] {
        QImage image(kSide, kSide, QImage::Format_ARGB32);
        QRandomGenerator random(11);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
                line[x] = random.generate();
        }
        return pngOf(image);
    }();
    return noisy ? noise : flat;
}
} // namespace

static void BM_PrepareAvatar(benchmark::State &state)
{
    const QByteArray &bytes = photo(state.range(0) != 0);
    for (auto _ : state) {
        auto prepared = AvatarUploadHelper::prepareForUpload(bytes);
        benchmark::DoNotOptimize(prepared);
    }
}
BENCHMARK(BM_PrepareAvatar)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
