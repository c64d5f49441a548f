// The settings tab: the root page of the third tab. The account card, three groups of rows and,
// while signed in, the sign-out row. Every row shows a value its owning service keeps and opens a
// sheet or a page to change it; the tab itself stores nothing.
#pragma once

#include "platform/future.h"
#include "platform/observable.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;
class SettingsTab;

class SettingsTabState : public QObject
{
    Q_OBJECT
public:
    static constexpr int kScrollToTopMs = 240;
    explicit SettingsTabState(SettingsTab *tab);

    // Animates the list to its top (ease-out), when the list is attached.
    void scrollToTop();
    void openAccount();
    void openPlaybackSettings();
    // The sheets open anchored at the tapped row.
    qk::Future<void> pickAppLanguage(QWidget *row);
    qk::Future<void> showThemeSheet(QWidget *row);
    qk::Future<void> pickNativeLang(QWidget *row);
    qk::Future<void> pickWindowClose(QWidget *row);
    qk::Future<void> confirmLogout();

private:
    QPointer<SettingsTab> m_tab;
    QVariantAnimation *m_scroll;
};

class SettingsTab : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsTab(QWidget *parent = nullptr);

    SettingsTabState *state() const { return m_state; }
    QScrollArea *list() const { return m_list; }

public Q_SLOTS:
    // The shell calls this by name on a repeated tap of the tab at its root.
    void scrollToTop();

protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *) override;

private:
    void queueRebuild();
    void rebuild();
    SettingsTabState *m_state;
    QScrollArea *m_list;
    QVBoxLayout *m_column;
    QList<qk::Worker> m_workers;
    bool m_queued = false;
};
