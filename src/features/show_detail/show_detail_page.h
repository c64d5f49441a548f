// The show page "/show": the cover, title, author, level and follow button, the summary, and the
// episodes with play, download, queue and save actions. It owns its controller.
#pragma once

#include "models/rss_episode.h"
#include "platform/navigator.h"
#include "platform/observable.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <optional>

class ShowDetailController;
class VirtualRowList;
class PageBackBar;
class QStackedWidget;
class QLabel;

// Where the shell finds the controller of the show page on a route. Entries for equal settings
// stack (the newest answers); each page removes only its own entry.
class ShowDetailRegistry : public QObject
{
    Q_OBJECT
public:
    static ShowDetailRegistry &instance();
    ShowDetailController *controllerFor(const std::optional<qk::RouteSettings> &settings) const;
    qk::Rx<quint64> changes{0};

private:
    friend class ShowDetailPage;
    void registerController(const qk::RouteSettings &settings, ShowDetailController *controller);
    void unregisterController(const qk::RouteSettings &settings, ShowDetailController *controller);
    QList<std::pair<qk::RouteSettings, QPointer<ShowDetailController>>> m_entries;
};

class ShowDetailPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kTitleOffset = 72;
    static constexpr int kLoadMoreWithin = 400;

    ShowDetailPage(const std::optional<QString> &showId, const std::optional<qk::RouteSettings> &route = {},
                   QWidget *parent = nullptr);
    ~ShowDetailPage() override;

    static std::optional<QString> readShowId(const QVariant &arguments);

    ShowDetailController *controller() const { return m_controller; }
    VirtualRowList *list() const { return m_list; }
    PageBackBar *backBar() const { return m_bar; }
    bool scrolled() const { return m_scrolled.value(); }
    // The episodes the list shows (display order, minor mode applied).
    const QList<RssEpisode> &shownEpisodes() const;
    void openMenu();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void rebuild();
    void rebuildHeader();
    void rebuildRows();
    void growRows();
    void rebuildFooter();
    void onScrolled(int offset);
    QWidget *buildHeader();
    QWidget *buildChipRow();
    void share();

    ShowDetailController *m_controller;
    std::optional<qk::RouteSettings> m_route;
    bool m_registered = false;
    qk::Rx<bool> m_scrolled{false};
    PageBackBar *m_bar;
    QStackedWidget *m_stack;
    QWidget *m_stateHolder;
    VirtualRowList *m_list;
    struct Shown;
    std::unique_ptr<Shown> m_shown;
    bool m_headerQueued = false;
};
