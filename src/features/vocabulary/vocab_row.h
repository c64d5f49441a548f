// One word of the word list: the word and its phonetic, its senses, and the show and episode it
// came from; a tap opens it, a swipe toward the start reveals Delete. Rows of one list form one
// card: the first rounds its top corners, the last its bottom ones, hairlines between them.
#pragma once

#include "features/vocabulary/vocabulary_controller.h"

#include <QWidget>

#include <functional>

class ShowCover;
class SlidableRow;

class VocabRow : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kDeleteFraction = 0.26;

    VocabRow(VocabItemPtr item, bool first, bool last, std::function<void()> onDelete,
             std::function<void()> onOpen, QWidget *parent = nullptr);
    // The row's height for a card width (the list's width less its side margins).
    static int heightFor(const PodcastVocabItem &item, int width);
    // The senses as one line of text: part of speech and definition, "；" between senses.
    static QString sensesText(const PodcastVocabItem &item);
    // The show title's width beside an episode title: at most 40 % of the line.
    static double showTitleWidth(double natural, double available, bool episodeFollows);

    SlidableRow *slidable() const { return m_slidable; }
    const VocabItemPtr &item() const { return m_item; }

private:
    VocabItemPtr m_item;
    bool m_first;
    bool m_last;
    SlidableRow *m_slidable;
};
