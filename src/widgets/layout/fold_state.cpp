/*
 * Turns a hinge's status and bounds into a posture, a span across a view and a published state. A
 * FoldScope stores a pointer to itself in a property of its host widget, and the static lookups
 * climb the parent chain to find it. Readers with no scope above them get defaults, so they need
 * no null check.
 */
#include "widgets/layout/fold_state.h"

#include <QWidget>

#include <cmath>

namespace {
const char kFoldScopeProperty[] = "quokkaFoldScope";
}

QString hingeStatusName(HingeStatus status)
{
    switch (status) {
    case HingeStatus::unknown:
        return QStringLiteral("unknown");
    case HingeStatus::closed:
        return QStringLiteral("closed");
    case HingeStatus::partiallyOpen:
        return QStringLiteral("partiallyOpen");
    case HingeStatus::fullyOpen:
        return QStringLiteral("fullyOpen");
    }
    // Reached only by a value outside the enumerators, which gives a null string.
    return {};
}

QString foldPostureName(FoldPosture posture)
{
    switch (posture) {
    case FoldPosture::none:
        return QStringLiteral("none");
    case FoldPosture::flat:
        return QStringLiteral("flat");
    case FoldPosture::book:
        return QStringLiteral("book");
    case FoldPosture::tabletop:
        return QStringLiteral("tabletop");
    }
    return {};
}

FoldPosture FoldState::posture() const
{
    // Bounds are tested before the status: without them even a partly open hinge has posture none.
    // With them, every status but partiallyOpen is flat.
    if (!m_bounds)
        return FoldPosture::none;
    if (m_status != HingeStatus::partiallyOpen)
        return FoldPosture::flat;
    return verticalDivision() ? FoldPosture::book : FoldPosture::tabletop;
}

QString FoldState::toString() const
{
    QString bounds = QStringLiteral("null");
    if (m_bounds)
        bounds = QStringLiteral("Rect.fromLTRB(%1, %2, %3, %4)")
                     .arg(m_bounds->left())
                     .arg(m_bounds->top())
                     .arg(m_bounds->right())
                     .arg(m_bounds->bottom());
    // The three-argument arg() fills all places in one pass, so inserted text is not searched for
    // place markers.
    return QStringLiteral("FoldState(%1, %2, %3)")
        .arg(hingeStatusName(m_status), bounds, foldPostureName(posture()));
}

bool CreaseSpan::operator==(const CreaseSpan &other) const
{
    // This equality is not transitive: starts of 0, 0.4 and 0.8 match pairwise in sequence, but
    // the first and last differ.
    return std::abs(start - other.start) < 0.5 && std::abs(end - other.end) < 0.5;
}

std::optional<CreaseSpan> creaseSpanFor(Qt::Orientation axis, const FoldState &state,
                                        const std::optional<QRectF> &boxInWindow)
{
    const auto &bounds = state.bounds();
    if (!bounds || !boxInWindow)
        return std::nullopt;
    // A vertical hinge crosses a row; a horizontal one crosses a column.
    const bool suits = axis == Qt::Horizontal ? state.verticalDivision() : !state.verticalDivision();
    // Square bounds are not a vertical division, so they suit only the column axis.
    if (!suits)
        return std::nullopt;
    CreaseSpan span;
    double extent = 0;
    if (axis == Qt::Horizontal) {
        // Moves the hinge from window to view coordinates: a hinge from 500 to 520 over a box
        // starting at 100 spans 400 to 420.
        span.start = bounds->left() - boxInWindow->left();
        span.end = bounds->right() - boxInWindow->left();
        extent = boxInWindow->width();
    } else {
        span.start = bounds->top() - boxInWindow->top();
        span.end = bounds->bottom() - boxInWindow->top();
        extent = boxInWindow->height();
    }
    // Both tests are strict, so a hinge touching either edge of the box gives nothing, since it
    // would not leave room on both sides.
    if (span.start > 0 && span.end < extent)
        return span;
    return std::nullopt;
}

FoldScope::FoldScope(QWidget *host)
    : QObject(host)
{
    // The pointer is stored as QObject * because nearest() reads the variant back as that type
    // before casting it.
    if (host)
        host->setProperty(kFoldScopeProperty, QVariant::fromValue(static_cast<QObject *>(this)));
    m_state.set(FoldState());
}

FoldScope::~FoldScope()
{
    // An invalid variant removes the property, so a host that outlives its scope does not keep a
    // dangling pointer for nearest() to follow.
    if (auto *host = qobject_cast<QWidget *>(parent()))
        host->setProperty(kFoldScopeProperty, QVariant());
}

void FoldScope::setState(const FoldState &state)
{
    if (state == m_state.value())
        return;
    m_state.set(state);
}

FoldScope *FoldScope::nearest(const QWidget *context)
{
    // Begins at the context and stops at the first scope, so an inner scope hides those further
    // out.
    for (const QWidget *w = context; w; w = w->parentWidget()) {
        const QVariant v = w->property(kFoldScopeProperty);
        if (v.isValid())
            if (auto *scope = qobject_cast<FoldScope *>(v.value<QObject *>()))
                return scope;
    }
    return nullptr;
}

FoldState FoldScope::of(const QWidget *context)
{
    if (FoldScope *scope = nearest(context))
        return scope->state();
    return FoldState();
}

qk::Rx<std::optional<double>> &FoldScope::angleOf(const QWidget *context)
{
    if (FoldScope *scope = nearest(context))
        return scope->angle();
    // Static, so the returned reference stays valid after the call. All callers without a scope
    // share it, so a value set here would reach each of them.
    static qk::Rx<std::optional<double>> none{std::nullopt};
    return none;
}
