// What other features open of the explanations: the sheet for a subtitle line, and the view of a
// saved answer. The explanation feature registers it as it installs.
#pragma once

#include "models/explain_subject.h"
#include "platform/future.h"

#include <QString>

class QWidget;

class ExplainViews
{
public:
    virtual ~ExplainViews() = default;
    // Opens the sheet for the subject once the user is signed in, pausing playback while it is
    // open; completes when it has closed.
    virtual qk::Future<void> showSheet(QWidget *context, const ExplainSubject &subject) = 0;
    // An assistant's answer (Markdown text) as formatted, selectable text.
    virtual QWidget *answerView(const QString &markdown, QWidget *parent) = 0;
};
