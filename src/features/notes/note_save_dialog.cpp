/*
 * Builds the card in which an annotation is typed and turns the way it closes into an optional
 * string. showNoteSaveDialog puts the widget on an overlay route; Save pops the route with the
 * text, Cancel pops it without a value, and the returned future is completed from what the route
 * gives back. While the card is open, edits run onEdited, which cuts the text to the limit, then
 * refreshes the counter and fits the field's height to the wrapped lines. The order inside
 * onEdited matters, since the counter and the height read the text that is left after the cut.
 */
#include "features/notes/note_save_dialog.h"

#include "app/localization/translator.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/overlay_route.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

using TextStyles::Role;

NoteSaveDialog::NoteSaveDialog(OverlayRoute *route, const QString &initial, QWidget *parent)
    : QWidget(parent)
    , m_route(route)
    , m_field(new QPlainTextEdit(this))
    , m_counter(new QLabel(this))
{
    setObjectName(QStringLiteral("note-save-dialog"));
    const ViewTheme t = ViewTheme::current();
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 20);
    col->setSpacing(12);

    auto *title = new QLabel(trKey(QStringLiteral("notes.saveTitle")), this);
    title->setTextFormat(Qt::PlainText);
    title->setFont(TextStyles::font(Role::titleLarge, QFont::DemiBold));
    col->addWidget(title);

    m_field->setObjectName(QStringLiteral("note-annotation-field"));
    m_field->setPlaceholderText(trKey(QStringLiteral("notes.annotationHint")));
    m_field->setFont(TextStyles::font(Role::bodyMedium));
    // As wide as the card allows, at most the field width.
    m_field->setMinimumWidth(160);
    m_field->setMaximumWidth(kFieldWidth);
    // Tab moves on to the buttons instead of putting a tab character into the annotation.
    m_field->setTabChangesFocus(true);
    // Set before textChanged is connected, so it does not run onEdited; a longer text is already
    // cut to its first 500 characters here.
    m_field->setPlainText(initial.left(kMaxLength));
    // The 2 px focus border and the 6 px padding are counted again in fieldHeightFor, so a change
    // here needs the same change there.
    m_field->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 8px; "
                                          "padding: 6px; background: transparent; color: %2; }"
                                          "QPlainTextEdit:focus { border: 2px solid %3; }")
                               .arg(t.scheme.outline.name(QColor::HexArgb),
                                    t.scheme.onSurface.name(QColor::HexArgb),
                                    t.tokens.accent.name(QColor::HexArgb)));
    col->addWidget(m_field);

    m_counter->setObjectName(QStringLiteral("note-annotation-counter"));
    m_counter->setFont(TextStyles::font(Role::bodySmall));
    m_counter->setAlignment(Qt::AlignRight);
    QPalette cp = m_counter->palette();
    cp.setColor(QPalette::WindowText, t.onSurfaceVariant());
    m_counter->setPalette(cp);
    col->addWidget(m_counter);

    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *cancel = new QPushButton(trKey(QStringLiteral("common.cancel")), this);
    cancel->setObjectName(QStringLiteral("note-save-cancel"));
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 10px 14px; color: %1;"
                                         " background: transparent; border-radius: 16px; }"
                                         "QPushButton:hover, QPushButton:focus { background: %2; }")
                              .arg(t.tokens.accent.name(QColor::HexArgb),
                                   withOpacity(t.scheme.onSurface, 0.06).name(QColor::HexArgb)));
    auto *save = new QPushButton(trKey(QStringLiteral("common.save")), this);
    save->setObjectName(QStringLiteral("note-save-confirm"));
    save->setCursor(Qt::PointingHandCursor);
    save->setDefault(true);
    save->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 10px 20px; color: %1;"
                                       " background: %2; border-radius: 16px; font-weight: 700; }"
                                       "QPushButton:hover, QPushButton:focus { background: %3; }")
                            .arg(t.scheme.onPrimary.name(QColor::HexArgb),
                                 t.tokens.accent.name(QColor::HexArgb),
                                 t.tokens.accentStrong.name(QColor::HexArgb)));
    row->addWidget(cancel);
    row->addWidget(save);
    col->addLayout(row);

    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, t.scheme.onSurface);
    setPalette(pal);

    // The click handlers hold a guarded pointer: once the route is destroyed it reads as null and
    // a click does nothing.
    QPointer<OverlayRoute> r(route);
    connect(cancel, &QPushButton::clicked, this, [r] {
        if (r)
            r->pop();
    });
    // An empty field still pops a string, so saving nothing stays distinct from cancelling.
    connect(save, &QPushButton::clicked, this, [this, r] {
        if (r)
            r->pop(m_field->toPlainText().trimmed());
    });
    connect(m_field, &QPlainTextEdit::textChanged, this, &NoteSaveDialog::onEdited);
    // The initial text came before the connection, so the counter and the height are set once by
    // hand.
    onEdited();
}

void NoteSaveDialog::showEvent(QShowEvent *)
{
    // The zero timer sets the focus once control is back in the event loop, after the show event
    // is done. The cursor goes to the end so that typing continues an existing annotation.
    QTimer::singleShot(0, m_field, [f = QPointer<QPlainTextEdit>(m_field)] {
        if (f) {
            f->setFocus(Qt::OtherFocusReason);
            f->moveCursor(QTextCursor::End);
        }
    });
}

QString NoteSaveDialog::counterText() const
{
    // Counts UTF-16 units, as the limit in onEdited does, so a character outside the basic plane,
    // such as most emoji, counts as two.
    return QStringLiteral("%1/%2").arg(m_field->toPlainText().size()).arg(kMaxLength);
}

int NoteSaveDialog::fieldHeightFor(int lines) const
{
    // One line still gives the height of three, and nine lines give the height of six. With a line
    // spacing of 17 and a document margin of 4, the smallest field is 3 * 17 + (4 + 12 + 8) = 75
    // px.
    const int shown = std::clamp(lines, kMinLines, kMaxLines);
    const QFontMetrics fm(m_field->font());
    // The frame, the padding and the document's own margin around the lines.
    const int chrome = 2 * 2 + 2 * 6 + 2 * int(m_field->document()->documentMargin());
    return shown * fm.lineSpacing() + chrome;
}

void NoteSaveDialog::onEdited()
{
    const QString text = m_field->toPlainText();
    if (text.size() > kMaxLength) {
        // A paste past the limit keeps its first characters; the cursor stays at the end.
        QSignalBlocker block(m_field);
        // Setting the text would emit textChanged and enter onEdited again, hence the blocker. It
        // also puts the cursor at the start, so it has to be moved back.
        m_field->setPlainText(text.left(kMaxLength));
        m_field->moveCursor(QTextCursor::End);
    }
    m_counter->setText(counterText());
    // A block is one paragraph and its layout knows the wrapped lines: a paragraph wrapped to
    // three lines and an empty one make four. A block that is not laid out yet counts as one.
    int lines = 0;
    for (QTextBlock b = m_field->document()->begin(); b.isValid(); b = b.next())
        lines += b.layout() && b.layout()->lineCount() > 0 ? b.layout()->lineCount() : 1;
    m_field->setFixedHeight(fieldHeightFor(lines));
    m_field->setVerticalScrollBarPolicy(lines > kMaxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

qk::Future<std::optional<QString>> showNoteSaveDialog(QWidget *context, const QString &initial)
{
    // The callback keeps a copy of the promise, which shares its state with the future returned
    // below, so the answer arrives after this function has ended.
    qk::Promise<std::optional<QString>> answer;
    const qk::Future<QVariant> closed = showPaneDialog(
        context, [initial](OverlayRoute &route) -> QWidget * { return new NoteSaveDialog(&route, initial); });
    closed.onFinished([answer, closed] {
        // The error is tested first, so the result is read only from a future that did not fail. A
        // failure or a result that is not a string counts as cancelled.
        if (closed.hasError() || closed.result().typeId() != QMetaType::QString)
            answer.setValue(std::nullopt);
        else
            answer.setValue(closed.result().toString());
    });
    return answer.future();
}
