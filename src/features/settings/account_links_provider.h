// The linked-accounts section the settings tab shows to a signed-in user. The feature that owns
// browser sign-in builds it and registers this at start.
#pragma once

class QWidget;

class AccountLinksProvider
{
public:
    virtual ~AccountLinksProvider() = default;
    // A new section for the signed-in user, or null while browser sign-in is unavailable.
    virtual QWidget *createSection() = 0;
};
