// What view tests share: waiting for a visible widget by type and object name, the coral themes,
// and dragging the slider puzzle's piece onto the stand-in's answer the way a hand would.
#pragma once

#include "app/theme/app_theme.h"
#include "qk_slider_captcha/slider_captcha_widget.h"
#include "support/standin_server.h"
#include "support/view_renders.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

// The first visible widget of the type (and name) in any window; null when none showed in time.
template<typename W>
W *visibleWidget(const QString &name = {}, int timeoutMs = 10000)
{
    W *found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            for (QWidget *top : QApplication::topLevelWidgets())
                for (W *w : top->findChildren<W *>(name))
                    if (w->isVisible()) {
                        found = w;
                        return true;
                    }
            return false;
        },
        timeoutMs);
    return found;
}

inline void useCoralTheme(bool dark)
{
    ViewRenders::applyCoralTheme(dark);
}

// Drags the piece shown now onto the answer of the stand-in's latest challenge, in twelve steps;
// false when no ready puzzle showed.
inline bool solveSliderPuzzle(StandinServerProcess &server)
{
    auto *puzzle = visibleWidget<SliderCaptchaPuzzle>(QStringLiteral("slider-captcha-puzzle"));
    if (!puzzle)
        return false;
    auto *piece = puzzle->findChild<QWidget *>(QStringLiteral("slider-captcha-puzzle-piece"));
    if (!piece || !QTest::qWaitFor([piece] { return piece->isVisible(); }, 10000))
        return false;
    const nlohmann::json answer = server.control("GET", QStringLiteral("/__captcha/slider"));
    const double s = puzzle->scale();
    const QPointF from = puzzle->piecePosition();
    const QPointF delta((answer["x"].get<int>() - from.x()) * s, (answer["y"].get<int>() - from.y()) * s);
    auto send = [piece](QEvent::Type type, QPointF local, Qt::MouseButtons buttons) {
        QMouseEvent e(type, local, piece->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(piece, &e);
    };
    const QPointF start(piece->width() / 2.0, piece->height() / 2.0);
    const QPoint origin = piece->pos();
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    // The handle moves with the piece; positions stay relative to where it is now.
    for (int i = 1; i <= 12; ++i)
        send(QEvent::MouseMove, start + delta * i / 12 - QPointF(piece->pos() - origin), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + delta - QPointF(piece->pos() - origin), Qt::NoButton);
    return true;
}
