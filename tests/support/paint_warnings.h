// Qt's warnings for a widget painted from two painters at once: an effect that paints its widget
// straight onto the window's painter leaves a descendant with an effect of its own without a
// device, and that descendant (a glass bar, a sheet's shadow) goes unpainted for the frame.
#pragma once

#include <QRegularExpression>
#include <QtTest>

// Makes the running test function fail on each of those warnings; call it from init().
inline void failOnDoublePainting()
{
    QTest::failOnWarning(
        QRegularExpression(QStringLiteral("A paint device can only be painted by one painter at a time")));
    QTest::failOnWarning(QRegularExpression(QStringLiteral("Painter not active")));
}
