// The main shell's pane views: the wide detail pane's roots, and the pages that stand in for tab
// pages this build does not have yet.
#pragma once

#include "platform/navigator.h"

#include <QPointer>
#include <QWidget>

class QScrollArea;
class QLabel;
class PageBackBar;

// The wide detail pane when nothing is open: a sidebar glyph over "Select an item on the left".
class WideDetailPlaceholder : public QWidget
{
    Q_OBJECT
public:
    explicit WideDetailPlaceholder(QWidget *parent = nullptr);
    QLabel *label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QLabel *m_label;
};

// The discover tab's detail root in the wide layout: the followed shows while a user is signed in
// and the discover page shows its library, else the placeholder (also without the sign-in or
// discover services).
class WideDiscoverDetailRoot : public QWidget
{
    Q_OBJECT
public:
    explicit WideDiscoverDetailRoot(QWidget *parent = nullptr);
    QWidget *content() const { return m_content; }
    static bool showsFollowedShows();

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void follow();
    QPointer<QWidget> m_content;
    bool m_showsFollowed = false;
};

// A scrolling page with a title, standing in for a page that is not part of this build. Tab roots
// show their tab's label; pushed pages show a back bar and their route name.
class ShellStandInPage : public QWidget
{
    Q_OBJECT
public:
    // navId: the tab the page belongs to; routeName empty for a tab root.
    ShellStandInPage(int navId, const QString &routeName, QWidget *parent = nullptr);

    int navId() const { return m_navId; }
    const QString &routeName() const { return m_routeName; }
    QScrollArea *scrollArea() const { return m_scroll; }

public Q_SLOTS:
    // Scrolls the list back to the top (the settings tab's second tap).
    void scrollToTop();

protected:
    void changeEvent(QEvent *) override;
    void paintEvent(QPaintEvent *) override;

private:
    void retranslate();
    int m_navId;
    QString m_routeName;
    PageBackBar *m_back = nullptr;
    QLabel *m_title;
    QScrollArea *m_scroll;
};

enum class MinorModePromptResult
{
    enable,
    never,
    later
};

// The sheet that offers minor mode at launch; it closes only through its three buttons, popping
// "enable", "never" or "later".
class MinorModePromptSheet : public QWidget
{
    Q_OBJECT
public:
    explicit MinorModePromptSheet(class OverlayRoute &route, QWidget *parent = nullptr);
};
