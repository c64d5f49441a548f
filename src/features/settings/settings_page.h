// The frame of every page of the settings tab: the settings background, a back bar with the
// centred title, and one scrolling column at most 700 wide whose end leaves the shell's floating
// bars free. A page fills the column in rebuild(), which runs again (once per turn of the event
// loop) whenever the theme, the language or anything the page observes changes.
#pragma once

#include <QPointer>
#include <QWidget>

class PageBackBar;
class QScrollArea;
class QVBoxLayout;

class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    SettingsPage(const QString &objectName, const QString &titleKey, QWidget *parent = nullptr);

    QScrollArea *scrollArea() const { return m_scroll; }
    QVBoxLayout *column() const { return m_column; }
    PageBackBar *backBar() const { return m_back; }
    // Asks for a rebuild at the next turn of the event loop.
    void queueRebuild();
    // Pops the page's navigator through its guards, as the back button does.
    void goBack();

protected:
    // Fills column() from scratch; the old content is already gone.
    virtual void rebuild() = 0;
    // Clears the column and calls rebuild() now (the first build of a page's constructor).
    void rebuildNow();
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *) override;

private:
    QString m_titleKey;
    PageBackBar *m_back;
    QScrollArea *m_scroll;
    QVBoxLayout *m_column;
    bool m_queued = false;
};
