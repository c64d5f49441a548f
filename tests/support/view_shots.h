// What the view tests share to look at their views: the coral palette in either brightness, and
// a render saved as a PNG into QUOKKA_VIEW_PNG_DIR when that is set.
#pragma once

#include "app/theme/app_theme.h"
#include "support/view_renders.h"

#include <QDir>
#include <QImage>
#include <QLocale>

inline void applyCoralTheme(bool dark)
{
    ViewRenders::applyCoralTheme(dark);
}

inline void saveViewShot(const QImage &shot, const QString &name)
{
    const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    shot.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
