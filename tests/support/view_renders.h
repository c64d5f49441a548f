// What the render tests of the views share: the coral themes of a brightness, gradient covers in a
// stand-in data folder, and keeping a grab for a look by eye (QUOKKA_VIEW_PNG_DIR names the folder).
#pragma once

#include <QColor>
#include <QString>

class QWidget;

namespace ViewRenders {

void applyCoralTheme(bool dark);
// Writes a square gradient PNG; false when it could not be written.
bool writeGradientCover(const QString &path, const QColor &from, const QColor &to, int size = 256);
// The four sample covers the generated catalogue uses, into dataDir/images.
bool writeSampleCovers(const QString &dataDir);
// The data rows of a render test: columns "dark" and "wide", one row per theme and layout, named
// "light-compact", "light-wide", "dark-compact" and "dark-wide".
void addThemeAndLayoutRows();
// Grabs the widget; saves it as name.png when QUOKKA_VIEW_PNG_DIR is set. False for an empty grab.
bool keep(QWidget &widget, const QString &name);

} // namespace ViewRenders
