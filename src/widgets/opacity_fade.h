// The opacity of a widget that fades in or out through a QGraphicsOpacityEffect.
#pragma once

class QGraphicsOpacityEffect;

// Sets the effect's opacity and switches the effect off at full opacity. At 1.0 Qt's opacity effect
// paints its widget straight onto the window's painter, and a descendant with an effect of its own
// (a glass bar's shadow) then cannot begin its painter and is left unpainted for the frame, with
// "A paint device can only be painted by one painter at a time"; fully opaque needs no effect.
void setFadeOpacity(QGraphicsOpacityEffect *effect, double opacity);
