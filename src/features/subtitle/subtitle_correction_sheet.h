// The sheet in which a signed-in user corrects a piece of a line's transcript or translation: the
// text to replace, its replacement and how far the correction reaches. The desktop has no
// on-screen keyboard, so the sheet needs no lift above one.
#pragma once

#include "models/correction_records.h"
#include "models/sentence.h"
#include "platform/future.h"

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QPushButton;
class SubtitleController;

class SubtitleCorrectionSheet : public QWidget
{
    Q_OBJECT
public:
    SubtitleCorrectionSheet(SubtitleController *controller, const Sentence &sentence, bool isOrigin,
                            const QString &selectedText, QWidget *parent = nullptr);

    // Trimmed "from" not empty, "from" differs from "to" exactly, not submitting.
    static bool canSubmit(const QString &from, const QString &to, bool submitting);
    bool canSubmit() const;
    bool submitting() const { return m_submitting; }
    SubtitleCorrectionScope scope() const { return m_scope; }
    void setScope(SubtitleCorrectionScope scope);
    QLineEdit *fromField() const { return m_from; }
    QLineEdit *toField() const { return m_to; }
    void submit();

Q_SIGNALS:
    void submitted();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refresh();

    QPointer<SubtitleController> m_controller;
    Sentence m_sentence;
    bool m_isOrigin;
    QLineEdit *m_from = nullptr;
    QLineEdit *m_to = nullptr;
    QWidget *m_submit = nullptr;
    SubtitleCorrectionScope m_scope = SubtitleCorrectionScope::sentence;
    bool m_submitting = false;
};

// Asks for sign-in first (when sign-in exists); completes when the sheet has closed.
qk::Future<void> showSubtitleCorrectionSheet(QWidget *context, SubtitleController *controller, bool isOrigin,
                                             const QString &selectedText, const Sentence &sentence);
