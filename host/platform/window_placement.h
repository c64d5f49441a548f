// The main window's remembered placement: a text value "v1 <left> <top> <right> <bottom> <maximised>"
// of the window's normal rectangle in logical pixels, kept under organisation "Wombeck", application
// "Quokka", value "MainWindowPlacement".
#pragma once

#include <QList>
#include <QRect>
#include <QString>

#include <optional>

class QWidget;

namespace WindowPlacement {

inline const QString kValueName = QStringLiteral("MainWindowPlacement");

struct Placement
{
    QRect normal;
    bool maximised = false;
};

QString format(const Placement &placement);
// The stored text parsed, or nothing when it is not "v1" with five numbers, left < right and top <
// bottom.
std::optional<Placement> parse(const QString &text);
// Fits a restored rectangle onto the screen that holds most of it (the nearest one when it lies on
// none): shrunk to that screen's size first, then moved inside it. screens: available geometries.
QRect ontoScreens(const QRect &rect, const QList<QRect> &screens);

// Reads and writes the stored value (QSettings; tests point it at a scratch folder).
std::optional<Placement> load();
void save(const QWidget *window);
Placement capture(const QWidget *window);

} // namespace WindowPlacement
