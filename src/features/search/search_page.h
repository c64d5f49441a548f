// The show search page "/search" of a tab, and the search field every search uses. An empty query
// shows the recent searches, a query the results; a result opens its show in the same tab.
#pragma once

#include "features/search/podcast_search_controller.h"
#include "models/podcast_records.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class SearchFieldController;
class QScrollArea;

// A line edit that tells its controller whether an input method is still composing. Qt keeps the
// pre-edit text out of text() and raises no change for it, so composition is read from the input
// method events: a non-empty pre-edit is composing, and a composition that ends with the text
// unchanged reports the text once more, not composing.
class SearchLineEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit SearchLineEdit(QWidget *parent = nullptr);
    bool isComposing() const { return m_composing; }
    std::function<void(const QString &text, bool composing)> onChanged;

protected:
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    bool m_composing = false;
    bool m_changedInEvent = false;
};

class SearchFieldBar : public QWidget
{
    Q_OBJECT
public:
    // bare: only the icon, the field and its clear button, for a bar that brings its own surface
    // and back button (the compact shell's bottom bar).
    SearchFieldBar(SearchFieldController *controller, QObject *controllerObject,
                   const std::optional<QString> &placeholder, std::function<void()> onClose, bool autofocus,
                   bool bare = false, QWidget *parent = nullptr);
    ~SearchFieldBar() override;

    SearchLineEdit *field() const { return m_edit; }
    void refocusAndSelectAll();

protected:
    void showEvent(QShowEvent *) override;

private:
    void syncFromController();
    void updateClear();
    SearchFieldController *m_controller;
    QPointer<QObject> m_controllerObject;
    SearchLineEdit *m_edit;
    QWidget *m_clear;
    bool m_autofocus;
};

class SearchPage : public QWidget
{
    Q_OBJECT
public:
    explicit SearchPage(int navId, QWidget *parent = nullptr);
    ~SearchPage() override;

    static QString tagFor(int navId);
    // The tab's controller, registered under its tag when none is.
    static PodcastSearchController *controllerFor(int navId);
    // The field of the compact shell's bottom bar, bound to the tab's controller.
    static QWidget *makeCompactField(int navId);

    int navId() const { return m_navId; }
    PodcastSearchController *controller() const { return m_controller; }
    void openShow(const SearchShowItem &item);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    void scheduleRebuild();
    void rebuild();
    QWidget *buildRecent();
    QWidget *buildResults(const QList<SearchShowItem> &items);
    int m_navId;
    QPointer<PodcastSearchController> m_controller;
    SearchFieldBar *m_bar = nullptr;
    QWidget *m_barRow = nullptr;
    QWidget *m_body;
    QWidget *m_shown = nullptr;
    bool m_queued = false;
    bool m_wide = false;
};
