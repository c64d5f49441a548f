// The view of an assistant's answer: its Markdown blocks laid out as plain styled text in a
// read-only, selectable text document. Nothing in it is a link and nothing loads: the document is
// filled span by span through a cursor, never from HTML or Qt's own Markdown reader.
#pragma once

#include "features/explain/answer_markdown.h"

#include <QColor>
#include <QTextEdit>

class QTextDocument;

struct AnswerStyle
{
    int fontPx = 14;
    QColor color;          // the text colour
    QColor mutedColor;     // quotes
    QColor codeBackground; // the code box
    QColor quoteBar;
    static AnswerStyle fromTheme();
};

// Fills the document with the blocks, keeping its first `from` text blocks (made from the same
// first blocks before) and replacing everything after them.
void fillAnswerDocument(QTextDocument &document, const QList<AnswerMarkdown::Block> &blocks,
                        const AnswerStyle &style, qsizetype from = 0);

// Read-only, selectable text whose height follows its document at the width it is given.
class FittedTextView : public QTextEdit
{
    Q_OBJECT
public:
    explicit FittedTextView(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void fitHeight();
    // Whether anything is shown; an empty document otherwise takes no height.
    virtual bool hasContent() const;
};

class SimpleMarkdown : public FittedTextView
{
    Q_OBJECT
public:
    explicit SimpleMarkdown(const QString &text = {}, QWidget *parent = nullptr);

    // Parses and lays out the text at once; the same text does nothing. Text that only grew is
    // parsed from its last settled line on, and only the blocks after it are laid out again. At
    // most AnswerMarkdown::kAnswerLimit of the text is shown.
    void setAnswerText(const QString &text);
    QString answerText() const { return m_text; }
    int blockCount() const { return int(m_blocks.size()); }

protected:
    void paintEvent(QPaintEvent *event) override;
    // An empty code block still shows its box.
    bool hasContent() const override { return !m_blocks.isEmpty(); }

private:
    void rebuild(bool grew = false);

    QString m_text;
    QList<AnswerMarkdown::Block> m_blocks;
    AnswerMarkdown::Settled m_settled;
};
