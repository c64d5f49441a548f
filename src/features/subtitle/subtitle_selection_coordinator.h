// At most one line of a list holds a selection; the first tap after a selection only ends it.
#pragma once

#include <functional>
#include <optional>

class SubtitleSelectionCoordinator
{
public:
    struct Line
    {
        int sentence = -1;
        bool translation = false;
        bool operator==(const Line &) const = default;
    };

    // Called to clear a line's selection when another line takes over or a tap consumes it.
    std::function<void(const Line &)> clearLine;

    std::optional<Line> active() const { return m_active; }
    void activate(const Line &line);
    void release(const Line &line);
    // True when a selection existed and was cleared.
    bool consumeTap();

private:
    std::optional<Line> m_active;
};
