// What a search field drives: the query it shows, its changes (with whether an input method is
// still composing them), the search key and the clear button.
#pragma once

#include "platform/observable.h"

#include <QString>

class SearchFieldController
{
public:
    virtual ~SearchFieldController() = default;
    qk::Rx<QString> query;
    virtual void onQueryChanged(const QString &text, bool isComposing = false) = 0;
    virtual void submit() = 0;
    virtual void clearQuery() = 0;
};
