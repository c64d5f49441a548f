// Tooltips of outside text (feed, server, dictionary or user text). Qt shows a tooltip that looks
// like markup as rich text, and rich text loads <img src> from the file system with a blocking read:
// such text is escaped first, so it always shows literally and loads nothing.
#pragma once

#include <QString>

class QWidget;

// The text as a tooltip that shows it literally: unchanged when it holds no markup character.
QString plainToolTip(const QString &text);
void setPlainToolTip(QWidget *widget, const QString &text);
