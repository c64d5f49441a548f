// The pieces of an explanation's conversation: the explained line, a question of the learner, the
// thinking row and the failure card with its retry. Each follows the theme by itself.
#pragma once

#include "models/explain_subject.h"

#include <QColor>
#include <QFont>
#include <QString>

class ExplainController;
class QLabel;
class QWidget;

namespace explain_parts {

QLabel *plainLabel(const QString &text, const QFont &font, QWidget *parent);
void setTextColor(QWidget *w, const QColor &color);

// The line on its accent tint, the target in bold accent.
QWidget *sentenceBox(const ExplainSubject &subject, QWidget *parent);
// A question of the learner, right-aligned on the accent tint.
QWidget *userBubble(const QString &text, QWidget *parent);
// The thinking row: a small activity ring and "Thinking…".
QWidget *thinkingRow(QWidget *parent);
// The controller's failure with its retry when the failure allows one.
QWidget *errorCard(ExplainController &controller, QWidget *parent);

} // namespace explain_parts
