// The showing objects of a program's accessibility tree (AT-SPI), for the tests that drive the real
// program through what it shows. Only for tests that link the host (which brings the AT-SPI
// library); include it before Qt's headers, as glib's headers use "signals" as a name.
#pragma once

#include <atspi/atspi.h>

#include <QList>
#include <QRect>
#include <QString>

#include <functional>

// One showing object of the program's accessibility tree, its box in screen coordinates.
struct Accessible
{
    QString name;
    QString description;
    AtspiRole role = ATSPI_ROLE_INVALID;
    QRect box;
};

inline QString takeString(gchar *text)
{
    const QString result = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return result;
}

// Visits the showing objects under a, depth first, until visit returns true.
inline bool walkShowing(AtspiAccessible *a, int depth, const std::function<bool(const Accessible &)> &visit)
{
    if (depth > 60)
        return false;
    AtspiStateSet *states = atspi_accessible_get_state_set(a);
    const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states)
        g_object_unref(states);
    if (!showing && depth > 1)
        return false;
    Accessible item;
    item.name = takeString(atspi_accessible_get_name(a, nullptr));
    item.description = takeString(atspi_accessible_get_description(a, nullptr));
    item.role = atspi_accessible_get_role(a, nullptr);
    if (AtspiComponent *component = atspi_accessible_get_component_iface(a)) {
        if (AtspiRect *r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            item.box = QRect(r->x, r->y, r->width, r->height);
            g_free(r);
        }
        g_object_unref(component);
    }
    if (depth > 0 && visit(item))
        return true;
    const int count = atspi_accessible_get_child_count(a, nullptr);
    for (int i = 0; i < count && i < 5000; ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(a, i, nullptr);
        if (!child)
            continue;
        const bool done = walkShowing(child, depth + 1, visit);
        g_object_unref(child);
        if (done)
            return true;
    }
    return false;
}

// Every showing object of the program with the process id pid, read afresh.
inline QList<Accessible> showingObjects(qint64 pid)
{
    QList<Accessible> found;
    AtspiAccessible *desktop = atspi_get_desktop(0);
    if (!desktop)
        return found;
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible *app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        if (atspi_accessible_get_process_id(app, nullptr) == guint(pid)) {
            atspi_accessible_clear_cache(app);
            walkShowing(app, 0, [&](const Accessible &a) {
                found << a;
                return false;
            });
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return found;
}
