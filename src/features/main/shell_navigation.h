// What other parts of the program ask of the main shell: its tabs and the search and about pages
// it opens. The shell's install step registers it for the life of the program; while no shell is
// shown it has no tab and does nothing.
#pragma once

#include <optional>

class ShellNavigation
{
public:
    virtual ~ShellNavigation() = default;

    // Shows the tab of the navigator navId (1 discover, 2 vocabulary, 3 settings).
    virtual void switchTab(int navId) = 0;
    // The navigator id of the tab in front, none without a shell.
    virtual std::optional<int> activeNavId() const = 0;
    virtual void openSearch() = 0;
    virtual void openAbout() = 0;
};

// Registers the shell's answer to ShellNavigation; run once by the start-up registration.
void installShellNavigation();
