/*
 * Builds word-wrapped labels that show outside text literally, either as plain text or escaped
 * inside a small piece of rich text.
 */
#include "features/subtitle/subtitle_labels.h"

#include <QApplication>
#include <QLabel>

QLabel *subtitleLabel(const QString &text, int px, int weight, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = QApplication::font();
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

QLabel *centredSubtitleLabel(const QString &text, int px, int weight, const QColor &color, QWidget *parent)
{
    // Created empty, so the text is set only once, already escaped.
    QLabel *label = subtitleLabel(QString(), px, weight, color, parent);
    // Rich text only to set the line height; the text itself is escaped.
    label->setTextFormat(Qt::RichText);
    // Escaping comes before the newlines are replaced; the other way round, the inserted break
    // tags would be shown as text.
    label->setText(QStringLiteral("<div style=\"line-height:150%\">%1</div>")
                       .arg(text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"))));
    label->setAlignment(Qt::AlignCenter);
    return label;
}
