/*
 * Presents the subtitle list to accessibility clients as a list whose children are the widget's
 * ordinary ones followed by a virtual button for each row in view. The factory builds the list
 * interface when Qt asks for one; that interface creates buttons on demand and remembers their
 * registered ids by row. A button keeps just a guarded list pointer and a row number, so label,
 * geometry and visibility are read from the list at the time of the call, and a press goes back to
 * the list's band activation.
 */
#include "features/subtitle/subtitle_list_accessible.h"

#include "features/subtitle/subtitle_list.h"

#include <QAccessibleWidget>
#include <QPointer>

#include <map>

namespace {

// No QObject stands behind a band, so object() is null and the interface has to be reached through
// the id it is registered under.
class RowBandAccessible final : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    RowBandAccessible(SubtitleList *list, int row)
        : m_list(list)
        , m_row(row)
    {}

    // A client may still hold a button after the list has become shorter; its row is then out of
    // range.
    bool isValid() const override { return m_list && m_row < m_list->rows().size(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(m_list.data());
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && m_list ? m_list->bandLabel(m_row) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!m_list)
            return {};
        // bandRect() is in viewport coordinates, while accessibility expects screen coordinates.
        const QRect r = m_list->bandRect(m_row);
        return QRect(m_list->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.focusable = false;
        s.invisible = !m_list || !m_list->rowsInView().contains(m_row);
        return s;
    }
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: the action base lies at another address than the object's start, and a
        // void pointer cannot adjust itself later.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        if (name == pressAction() && m_list)
            m_list->activateBand(m_row);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<SubtitleList> m_list;
    int m_row;
};

class SubtitleListAccessible final : public QAccessibleWidget
{
public:
    explicit SubtitleListAccessible(SubtitleList *list)
        : QAccessibleWidget(list, QAccessible::List)
    {}
    // Registered interfaces belong to Qt's cache, so the buttons must be deleted by id here or
    // they would outlive the list interface.
    ~SubtitleListAccessible() override
    {
        for (const auto &[row, id] : m_ids)
            QAccessible::deleteAccessibleInterface(id);
    }

    SubtitleList *list() const { return static_cast<SubtitleList *>(widget()); }
    int childCount() const override
    {
        return QAccessibleWidget::childCount() + int(list()->rowsInView().size());
    }
    QAccessibleInterface *child(int index) const override
    {
        const int base = QAccessibleWidget::childCount();
        if (index < base)
            return QAccessibleWidget::child(index);
        const QList<int> rows = list()->rowsInView();
        if (index - base >= rows.size())
            return nullptr;
        // With 2 ordinary children and rows 5 to 9 in view, index 2 is row 5 and index 6 is row 9.
        return band(rows[index - base]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const int base = QAccessibleWidget::childCount();
        const QList<int> rows = list()->rowsInView();
        for (int i = 0; i < rows.size(); ++i)
            if (band(rows[i]) == child)
                return base + i;
        return QAccessibleWidget::indexOfChild(child);
    }

private:
    QAccessibleInterface *band(int row) const
    {
        auto it = m_ids.find(row);
        if (it == m_ids.end())
            it = m_ids
                     .emplace(row,
                              QAccessible::registerAccessibleInterface(new RowBandAccessible(list(), row)))
                     .first;
        return QAccessible::accessibleInterface(it->second);
    }
    // Keyed by row position, not by sentence; mutable because the const lookups fill it.
    mutable std::map<int, QAccessible::Id> m_ids;
};

QAccessibleInterface *factory(const QString &className, QObject *object)
{
    // Returning null for other classes lets Qt go on to its other factories.
    if (className == QLatin1String("SubtitleList") && object && object->isWidgetType())
        return new SubtitleListAccessible(static_cast<SubtitleList *>(object));
    return nullptr;
}

} // namespace

void installSubtitleListAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&factory);
}
