#include "widgets/plain_tool_tip.h"

#include <QTextDocument>
#include <QWidget>

QString plainToolTip(const QString &text)
{
    // Qt::mightBeRichText only guesses from the first tag; without '<' or '&' nothing can be markup.
    if (!text.contains(u'<') && !text.contains(u'&'))
        return text;
    // Rich text whose only markup is the paragraph itself: every character of the text is escaped.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void setPlainToolTip(QWidget *widget, const QString &text)
{
    widget->setToolTip(plainToolTip(text));
}
