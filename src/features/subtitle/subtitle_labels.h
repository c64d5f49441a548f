// The plain-text labels of the subtitle views: outside text is never read as markup.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

// A word-wrapped plain label in the application font at px pixels.
QLabel *subtitleLabel(const QString &text, int px, int weight, const QColor &color,
                      QWidget *parent = nullptr);
// The same, centred, with the empty states' line height of 1.5.
QLabel *centredSubtitleLabel(const QString &text, int px, int weight, const QColor &color,
                             QWidget *parent = nullptr);
