// The arithmetic of the words dashboard: ring arcs, calendar geometry and labels, activity levels,
// percentages and the tap bubble's place. Plain values in, plain values out.
#pragma once

#include "features/vocabulary/vocabulary_controller.h"
#include "models/vocab_records.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace VocabDashboardRules {

constexpr double kRingStroke = 13;
constexpr double kRingGapArc = 16;
constexpr double kDotSweep = 0.001;
constexpr int kCell = 12;
constexpr int kCellGap = 3;
constexpr int kPitch = kCell + kCellGap;
constexpr int kWeekdayWidth = 18;
constexpr int kMonthStrip = 14;
constexpr int kStripGap = 4;
constexpr int kGridHeight = kMonthStrip + kStripGap + 7 * kCell + 6 * kCellGap; // 120
constexpr int kMaxColumns = 53;
constexpr int kBubbleBand = 40;

// (shorter side − stroke) / 2.
double ringRadius(double width, double height);

struct RingArc
{
    int segment = 0;  // index into the counts
    double start = 0; // radians, clockwise from the top, as drawn (gap taken off)
    double sweep = 0; // a full circle for a lone segment; kDotSweep for a dot
    bool fullCircle = false;
};
// The arcs of the non-empty segments, in order, for a ring of the radius.
QList<RingArc> ringArcs(const QList<int> &counts, double radius);

// count × 100 / total, halves away from zero, as "13%"; "0%" for no total.
QString percentText(int count, int total);

// Week columns that fit a grid width: floor((W − 18 + 3) / 15) within 1..53.
int calendarColumns(double width);
// 0 for no study, 1 for 1–4, 2 for 5–9, 3 for 10–19, 4 from 20.
int activityLevel(qint64 total);
QDate mondayOf(const QDate &day);
// The date at a cell; the last column is the current week, rows run Monday to Sunday.
QDate cellDate(const QDate &today, int columns, int column, int row);
// The month (1–12) a column is labelled with, or none; the two newest columns never are.
std::optional<int> monthLabel(const QDate &today, int columns, int column);
// The twelve short month names of the UI language.
QStringList monthNames();
// The bubble's left edge for the selected cell's centre, held inside the band.
double bubbleLeft(double centreX, double bubbleWidth, double bandWidth);
QString bubbleText(const QDate &date, const VocabActivity &activity);

} // namespace VocabDashboardRules
