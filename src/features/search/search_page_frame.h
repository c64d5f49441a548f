// What the show search page and the in-show episode search share: the page background, the search
// field's row over the body in the wide layout (the compact shell's bottom bar holds the field
// otherwise), and a body rebuilt at most once per turn of the event loop.
#pragma once

#include <QWidget>

class SearchFieldBar;

class SearchPageFrame : public QWidget
{
    Q_OBJECT
public:
    explicit SearchPageFrame(QWidget *parent = nullptr);

protected:
    // Lays the page out: the field's row, then the body. The page's constructor calls it once.
    void setUpFrame(SearchFieldBar *bar);
    // What the body shows, rebuilt from the page's state.
    virtual void rebuild() = 0;
    void scheduleRebuild();
    // Shows next in the body in place of what it showed.
    void showInBody(QWidget *next);
    bool isWide() const { return m_wide; }

    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QWidget *m_barRow = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_shown = nullptr;
    bool m_queued = false;
    bool m_wide = false;
};
