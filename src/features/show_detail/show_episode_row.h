// One episode in a show's list: date, title, optional snippet, duration, transcript badge and the
// moderators' taken-down mark, with download and play buttons. A tap opens the episode page; a
// slide or a long press offers Play Next and Save.
#pragma once

#include "models/rss_episode.h"

#include <QPointer>
#include <QRegularExpression>
#include <QWidget>

#include <optional>

class ShowDetailController;
class ShowCover;
class SlidableRow;
class EpisodePlayButton;

// Splits text at the pattern's non-empty matches: (text, isMatch) runs in order.
QList<std::pair<QString, bool>> highlightRuns(const QString &text,
                                              const std::optional<QRegularExpression> &pattern);

class ShowEpisodeRow : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        bool showEpisodeCover = false;
        QString coverUrl;
        bool showDivider = false;
        QColor dividerColor;
        std::optional<QRegularExpression> highlight;
        std::optional<QString> snippet;
    };

    ShowEpisodeRow(ShowDetailController *controller, const RssEpisode &episode, Options options,
                   QWidget *parent = nullptr);

    // The row's height at a width, without building it.
    static int heightFor(const RssEpisode &episode, const Options &options, int width);

    const RssEpisode &episode() const { return m_episode; }
    SlidableRow *slidable() const { return m_slidable; }
    EpisodePlayButton *playButton() const { return m_play; }

    void open();
    void play();
    void playNext();
    void save(QWidget *origin);
    void showMenu();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    friend class ShowEpisodeRowContent;
    QPointer<ShowDetailController> m_controller;
    RssEpisode m_episode;
    Options m_options;
    SlidableRow *m_slidable;
    QWidget *m_body;
    ShowCover *m_cover = nullptr;
    QWidget *m_download = nullptr;
    EpisodePlayButton *m_play;
};
