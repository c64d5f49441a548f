/*
 * Applies one fade step, leaving the effect enabled only below 1.0.
 */
#include "widgets/opacity_fade.h"

#include <QGraphicsOpacityEffect>

void setFadeOpacity(QGraphicsOpacityEffect *effect, double opacity)
{
    effect->setOpacity(opacity);
    effect->setEnabled(opacity < 1.0);
}
