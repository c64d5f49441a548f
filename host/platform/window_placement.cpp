#include "host/platform/window_placement.h"

#include <QSettings>
#include <QStringList>
#include <QWidget>

#include <climits>

namespace WindowPlacement {

QString format(const Placement &p)
{
    // The right and bottom edges are exclusive, as a window rectangle's are.
    return QStringLiteral("v1 %1 %2 %3 %4 %5")
        .arg(p.normal.left())
        .arg(p.normal.top())
        .arg(p.normal.left() + p.normal.width())
        .arg(p.normal.top() + p.normal.height())
        .arg(p.maximised ? 1 : 0);
}

std::optional<Placement> parse(const QString &text)
{
    if (text.size() > 95)
        return std::nullopt;
    const QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
    if (parts.size() < 6 || parts.at(0) != QLatin1String("v1"))
        return std::nullopt;
    long long v[5];
    for (int i = 0; i < 5; ++i) {
        bool ok = false;
        v[i] = parts.at(i + 1).toLongLong(&ok);
        if (!ok || v[i] < INT_MIN / 2 || v[i] > INT_MAX / 2)
            return std::nullopt;
    }
    const long long left = v[0], top = v[1], right = v[2], bottom = v[3];
    if (!(left < right) || !(top < bottom))
        return std::nullopt;
    Placement p;
    p.normal = QRect(int(left), int(top), int(right - left), int(bottom - top));
    p.maximised = v[4] != 0;
    return p;
}

QRect ontoScreens(const QRect &rect, const QList<QRect> &screens)
{
    if (screens.isEmpty())
        return rect;
    // The screen holding most of the rectangle; when it lies on none, the one whose centre is
    // nearest to the rectangle's centre.
    const QRect *best = nullptr;
    qint64 bestArea = 0;
    for (const QRect &s : screens) {
        const QRect common = s.intersected(rect);
        const qint64 area = qint64(common.width()) * common.height();
        if (area > bestArea) {
            bestArea = area;
            best = &s;
        }
    }
    if (!best) {
        const QPoint c = rect.center();
        qint64 bestDistance = LLONG_MAX;
        for (const QRect &s : screens) {
            const QPoint d = s.center() - c;
            const qint64 distance = qint64(d.x()) * d.x() + qint64(d.y()) * d.y();
            if (distance < bestDistance) {
                bestDistance = distance;
                best = &s;
            }
        }
        QRect moved(QPoint(0, 0), rect.size().boundedTo(best->size()));
        moved.moveCenter(best->center());
        return moved;
    }
    // Size first, then position: the whole window on that screen.
    QRect fitted(rect.topLeft(), rect.size().boundedTo(best->size()));
    fitted.moveLeft(qBound(best->left(), fitted.left(), best->left() + best->width() - fitted.width()));
    fitted.moveTop(qBound(best->top(), fitted.top(), best->top() + best->height() - fitted.height()));
    return fitted;
}

std::optional<Placement> load()
{
    QSettings settings(QStringLiteral("Wombeck"), QStringLiteral("Quokka"));
    const QVariant value = settings.value(kValueName);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return parse(value.toString());
}

Placement capture(const QWidget *window)
{
    Placement p;
    p.normal = window->normalGeometry().isValid() ? window->normalGeometry() : window->geometry();
    // A window minimised from the maximised state comes back maximised.
    p.maximised = window->isMaximized() ||
                  (window->isMinimized() && window->windowState().testFlag(Qt::WindowMaximized));
    return p;
}

void save(const QWidget *window)
{
    if (!window)
        return;
    QSettings settings(QStringLiteral("Wombeck"), QStringLiteral("Quokka"));
    settings.setValue(kValueName, format(capture(window)));
    settings.sync();
}

} // namespace WindowPlacement
