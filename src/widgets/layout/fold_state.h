// Hinge state of foldable screens. This desktop has no hinge source: every scope keeps the initial
// state (status unknown, no bounds), so readers see posture none and no angle, and lay out as on a
// flat screen. The types stay so readers are written against the same interface everywhere.
#pragma once

#include "platform/observable.h"

#include <QObject>
#include <QRectF>
#include <QString>

#include <optional>

class QWidget;

enum class HingeStatus
{
    unknown,
    closed,
    partiallyOpen,
    fullyOpen
};
enum class FoldPosture
{
    none,
    flat,
    book,
    tabletop
};

QString hingeStatusName(HingeStatus status);
QString foldPostureName(FoldPosture posture);

class FoldState
{
public:
    FoldState() = default;
    FoldState(HingeStatus status, std::optional<QRectF> bounds)
        : m_status(status)
        , m_bounds(bounds)
    {}

    HingeStatus status() const { return m_status; }
    // The hinge rectangle in window coordinates, when a source reports one.
    const std::optional<QRectF> &bounds() const { return m_bounds; }
    // The bounds exist and are taller than wide: the hinge splits the screen into left and right.
    bool verticalDivision() const { return m_bounds && m_bounds->height() > m_bounds->width(); }
    FoldPosture posture() const;
    // "FoldState(<status>, <bounds>, <posture>)".
    QString toString() const;

    bool operator==(const FoldState &other) const
    {
        return m_status == other.m_status && m_bounds == other.m_bounds;
    }

private:
    HingeStatus m_status = HingeStatus::unknown;
    std::optional<QRectF> m_bounds;
};

// Where a hinge crosses a view along one axis, in the view's own logical pixels.
struct CreaseSpan
{
    double start = 0;
    double end = 0;
    // Spans closer than half a pixel at both ends count as the same, so tiny moves do not rebuild.
    bool operator==(const CreaseSpan &other) const;
};

// The span of the hinge across a view whose box (in window coordinates) is given, along the axis
// (Qt::Horizontal: the hinge crosses a row; Qt::Vertical: a column). Nothing unless the hinge
// suits the axis and lies strictly inside the box.
std::optional<CreaseSpan> creaseSpanFor(Qt::Orientation axis, const FoldState &state,
                                        const std::optional<QRectF> &boxInWindow);

// Publishes the fold state to the widgets below its host (the root view). Without a source the
// state never leaves its initial value.
class FoldScope : public QObject
{
    Q_OBJECT
public:
    explicit FoldScope(QWidget *host);
    ~FoldScope() override;

    const FoldState &state() const { return m_state.value(); }
    // Listeners are told only about states that differ from the one held.
    void setState(const FoldState &state);
    qk::Rx<FoldState> &stateRx() { return m_state; }
    // The hinge angle in degrees, or nothing; callers listen to it themselves.
    qk::Rx<std::optional<double>> &angle() { return m_angle; }

    // The nearest scope on the widget's ancestor chain (the widget itself included), or null.
    static FoldScope *nearest(const QWidget *context);
    // The state of the nearest scope; the initial state when there is none.
    static FoldState of(const QWidget *context);
    // The angle of the nearest scope; a shared notifier that always holds nothing when there is none.
    static qk::Rx<std::optional<double>> &angleOf(const QWidget *context);

private:
    qk::Rx<FoldState> m_state{FoldState()};
    qk::Rx<std::optional<double>> m_angle{std::nullopt};
};
