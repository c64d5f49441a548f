#include "features/player/dictionary_card_rules.h"

#include "app/config/build_settings.h"

#include <QUrl>

#include <algorithm>

namespace {
constexpr double kMaxWidth = 400;
constexpr double kMargin = 16;
constexpr double kAnchorGap = 18;
constexpr double kMinHeight = 240;
} // namespace

FloatingCardPlacement floatingCardPlacement(const QSizeF &window, const QPointF &anchor)
{
    const double w = window.width();
    const double h = window.height();
    FloatingCardPlacement p;
    // A window narrower than the card plus its margins: the card narrows to the window less the
    // margins (never below zero) and starts at the left margin.
    p.width = std::max(0.0, std::min(kMaxWidth, w - 2 * kMargin));
    const double maxLeft = w - kMargin - p.width;
    p.left = maxLeft < kMargin ? std::max(0.0, maxLeft) : std::clamp(anchor.x() - 200, kMargin, maxLeft);
    // Compared in whole numbers: 0.55 × H in floating point lands just above the line for many H.
    p.below = anchor.y() * 20 < h * 11;
    const double room = p.below ? h - anchor.y() - kAnchorGap - kMargin : anchor.y() - kAnchorGap - kMargin;
    // A short window: the upper bound wins over the lower one, so the card stays inside.
    const double upper = 0.66 * h;
    p.maxHeight = upper < kMinHeight ? upper : std::clamp(room, kMinHeight, upper);
    p.edge = p.below ? anchor.y() + kAnchorGap : h - anchor.y() + kAnchorGap;
    return p;
}

QString phoneticInSlashes(const QString &phonetic)
{
    QString s = phonetic.trimmed();
    while (s.startsWith(QLatin1Char('/')))
        s = s.mid(1).trimmed();
    while (s.endsWith(QLatin1Char('/')))
        s = s.chopped(1).trimmed();
    return QLatin1Char('/') + s + QLatin1Char('/');
}

QString encodeQueryComponent(const QString &word)
{
    QString out = QString::fromLatin1(QUrl::toPercentEncoding(word));
    return out.replace(QStringLiteral("%20"), QStringLiteral("+"));
}

QString icibaUrl(const QString &word)
{
    return QStringLiteral("https://" QUOKKA_ICIBA_HOST "/word?w=") + encodeQueryComponent(word);
}

QString youdaoUrl(const QString &word)
{
    return QStringLiteral("https://" QUOKKA_YOUDAO_HOST "/result?word=") + encodeQueryComponent(word) +
           QStringLiteral("&lang=en");
}
