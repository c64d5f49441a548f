/*
 * Builds the widgets that make up a conversation, behind factory functions that hide their
 * classes. Sentences, questions and error texts are inserted as plain text, so markup in them
 * shows literally. Tinted backgrounds are read from the theme at each paint, whereas text colours
 * are stored in formats or palettes and have to be set again when the theme changes.
 */
#include "features/explain/explain_messages.h"

#include "app/localization/translator.h"
#include "features/explain/explain_controller.h"
#include "features/explain/simple_markdown.h"
#include "features/notes/note_views.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

namespace explain_parts {

namespace {

constexpr int kBubbleMaxWidth = 420;
// Space kept free on the left, so that even a long question stands apart from the answers.
constexpr int kBubbleIndent = 48;

// The line on its accent tint, the target in bold accent.
class SentenceBox : public QWidget
{
public:
    SentenceBox(const ExplainSubject &subject, QWidget *parent)
        : QWidget(parent)
        , m_subject(subject)
    {
        setObjectName(QStringLiteral("explain-sentence"));
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(12, 10, 12, 10);
        m_text = new FittedTextView(this);
        m_text->setObjectName(QStringLiteral("explain-sentence-text"));
        col->addWidget(m_text);
        // The colours are stored in the document's formats, so a theme change has to write the
        // text anew; the direct call below does the first fill.
        followTheme(this, [this] { fill(); });
        fill();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withOpacity(ViewTheme::current().tokens.accent, 0.07));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }

private:
    void fill()
    {
        const ViewTheme t = ViewTheme::current();
        QTextDocument *doc = m_text->document();
        doc->clear();
        QTextCharFormat base;
        // FontPropertiesAll also sets properties the font leaves at their defaults, so none come
        // from the document's own font.
        base.setFont(TextStyles::font(TextStyles::Role::bodyLarge), QTextCharFormat::FontPropertiesAll);
        base.setForeground(t.tokens.textPrimary);
        QTextCursor cursor(doc);
        QTextBlockFormat bf;
        bf.setLineHeight(145, QTextBlockFormat::ProportionalHeight);
        cursor.setBlockFormat(bf);
        // A line separator breaks the line without starting a new block, so the text stays one
        // paragraph. The range below is found in this replaced text, which keeps its offsets valid
        // for the cuts.
        const QString text = QString(m_subject.sentence).replace(u'\n', QChar::LineSeparator);
        // Where the explained word or passage first stands in the line, case and spacing aside.
        const std::optional<std::pair<int, int>> range = m_subject.target == ExplainTarget::sentence
                                                             ? std::nullopt
                                                             : highlightRange(text, m_subject.targetText);
        // Reached when the whole sentence is explained or the target is not found in it; the line
        // then shows without a mark.
        if (!range) {
            cursor.insertText(text, base);
            return;
        }
        const auto [start, length] = *range;
        QTextCharFormat mark = base;
        mark.setForeground(t.tokens.accent);
        mark.setFontWeight(700);
        cursor.insertText(text.left(start), base);
        cursor.insertText(text.mid(start, length), mark);
        cursor.insertText(text.mid(start + length), base);
    }

    ExplainSubject m_subject;
    FittedTextView *m_text;
};

// A question of the learner, right-aligned on the accent tint.
class UserBubble : public QWidget
{
public:
    UserBubble(const QString &text, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("explain-question"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(kBubbleIndent, 0, 0, 0);
        // Takes the free width and so pushes the bubble to the right.
        row->addStretch(1);
        m_bubble = new QWidget(this);
        m_bubble->setMaximumWidth(kBubbleMaxWidth);
        auto *col = new QVBoxLayout(m_bubble);
        col->setContentsMargins(12, 8, 12, 8);
        m_label = plainLabel(text, TextStyles::font(TextStyles::Role::bodyMedium), m_bubble);
        m_label->setWordWrap(true);
        m_label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        col->addWidget(m_label);
        row->addWidget(m_bubble);
        // The bubble is a plain QWidget without a paint handler of its own, so its background is
        // drawn from this filter.
        m_bubble->installEventFilter(this);
        followTheme(this, [this] { setTextColor(m_label, ViewTheme::current().tokens.textPrimary); });
        setTextColor(m_label, ViewTheme::current().tokens.textPrimary);
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (o == m_bubble && e->type() == QEvent::Paint) {
            QPainter p(m_bubble);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(ViewTheme::current().tokens.accent, 0.14));
            p.drawRoundedRect(QRectF(m_bubble->rect()), 14, 14);
        }
        // The event goes on to the bubble. Its label is painted afterwards and so lands on top of
        // the tint.
        return false;
    }

private:
    QWidget *m_bubble;
    QLabel *m_label;
};

// Shows one failure as it stood at construction: message, colours and the presence of the retry
// button do not change later. The sheet therefore replaces the card for a new failure or theme
// instead of updating it.
class ErrorCard : public QWidget
{
public:
    ErrorCard(ExplainController &controller, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("explain-error"));
        const ViewTheme t = ViewTheme::current();
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 10, 8, 10);
        row->setSpacing(10);
        auto *icon = new QLabel(this);
        // The device pixel ratio keeps the icon sharp on high-density screens.
        icon->setPixmap(
            Glyphs::pixmap(AppIcons::Glyph::errorCircle, 20, t.scheme.error, devicePixelRatioF()));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto *message =
            plainLabel(trKey(controller.errorKey()), TextStyles::font(TextStyles::Role::bodyMedium), this);
        message->setObjectName(QStringLiteral("explain-error-message"));
        message->setWordWrap(true);
        setTextColor(message,
                     t.scheme.onErrorContainer.isValid() ? t.scheme.onErrorContainer : t.tokens.textPrimary);
        row->addWidget(message, 1);
        if (controller.retryable()) {
            auto *retry = new QPushButton(trKey(QStringLiteral("common.retry")), this);
            retry->setObjectName(QStringLiteral("explain-retry"));
            retry->setCursor(Qt::PointingHandCursor);
            // HexArgb writes #AARRGGBB, which keeps the transparency of the hover tint; the
            // default name() would drop it.
            retry->setStyleSheet(
                QStringLiteral("QPushButton { border: none; padding: 6px 12px; color: %1;"
                               " background: transparent; border-radius: 14px; font-weight: 600; }"
                               "QPushButton:hover, QPushButton:focus { background: %2; }")
                    .arg(t.tokens.accent.name(QColor::HexArgb),
                         withOpacity(t.tokens.accent, 0.12).name(QColor::HexArgb)));
            // The button may still exist after the controller is gone, so the click goes through a
            // guarded pointer.
            QPointer<ExplainController> c(&controller);
            connect(retry, &QPushButton::clicked, this, [c] {
                if (c)
                    c->retry();
            });
            row->addWidget(retry, 0, Qt::AlignVCenter);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // A colour scheme may come without this colour; an invalid one falls back to the app's own
        // danger background.
        const QColor container =
            t.scheme.errorContainer.isValid() ? t.scheme.errorContainer : t.tokens.dangerBackground;
        p.setBrush(withOpacity(container, 0.4));
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

} // namespace

QLabel *plainLabel(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // QLabel guesses the format by default and would render text that looks like HTML as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    return label;
}

// Sets both roles because labels draw with WindowText and text editors with Text; the rest of the
// widget's palette is kept.
void setTextColor(QWidget *w, const QColor &color)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::Text, color);
    w->setPalette(pal);
}

QWidget *sentenceBox(const ExplainSubject &subject, QWidget *parent)
{
    return new SentenceBox(subject, parent);
}

QWidget *userBubble(const QString &text, QWidget *parent)
{
    return new UserBubble(text, parent);
}

QWidget *thinkingRow(QWidget *parent)
{
    auto *w = new QWidget(parent);
    // The sheet's syncTail compares this name to decide whether the row can stay. With another
    // name it would rebuild the row, and restart the spinner, at every sync.
    w->setObjectName(QStringLiteral("explain-thinking"));
    auto *row = new QHBoxLayout(w);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    row->addWidget(new AppSpinner(16, 2, w));
    auto *label = plainLabel(trKey(QStringLiteral("explain.thinking")),
                             TextStyles::font(TextStyles::Role::bodyMedium), w);
    setTextColor(label, ViewTheme::current().onSurfaceVariant());
    // The label takes the remaining width, which keeps the spinner at the left.
    row->addWidget(label, 1);
    return w;
}

QWidget *errorCard(ExplainController &controller, QWidget *parent)
{
    return new ErrorCard(controller, parent);
}

} // namespace explain_parts
