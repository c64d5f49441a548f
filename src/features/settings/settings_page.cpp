/*
 * Builds the frame of a settings page and controls when its column is filled. Theme and language
 * changes go through queueRebuild(), which folds requests made in one turn into a single
 * rebuildNow(); that clears the column, calls the page's rebuild() and puts the scroll position
 * back.
 */
#include "features/settings/settings_page.h"

#include "app/localization/translator.h"
#include "features/settings/settings_controls.h"
#include "platform/navigator.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/settings_rows.h"
#include "widgets/shared_controls.h"
#include "widgets/view_theme.h"

#include <QEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

SettingsPage::SettingsPage(const QString &objectName, const QString &titleKey, QWidget *parent)
    : QWidget(parent)
    , m_titleKey(titleKey)
{
    setObjectName(objectName);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_back = new PageBackBar(nullptr, trKey(titleKey), true, this);
    connect(m_back, &PageBackBar::backRequested, this, [this] { goBack(); });
    layout->addWidget(m_back);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(objectName + QStringLiteral("-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget;
    m_column = new QVBoxLayout(body);
    m_column->setContentsMargins(20, 12, 20, shellContentBottomInset(this));
    m_column->setSpacing(0);
    m_scroll->setWidget(new AdaptiveContentWidth(body));
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    // QScrollArea::setWidget() turns the widget's background fill on, so this must follow it for
    // paintEvent()'s colour to show through.
    m_scroll->widget()->setAutoFillBackground(false);
    layout->addWidget(m_scroll, 1);
    // rebuild() is still pure virtual while this constructor runs, so the column stays empty here;
    // the derived page makes the first build with rebuildNow().
    followTheme(this, [this] { queueRebuild(); });
}

void SettingsPage::goBack()
{
    // The nearest navigator among the ancestors is the one popped; without one nothing happens.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *nav = qobject_cast<qk::Navigator *>(w)) {
            nav->maybePop();
            return;
        }
}

void SettingsPage::queueRebuild()
{
    if (m_queued)
        return;
    m_queued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a change reported during it queues another one.
        m_queued = false;
        rebuildNow();
    });
}

void SettingsPage::rebuildNow()
{
    const int scrolled = m_scroll->verticalScrollBar()->value();
    clearLayout(m_column);
    rebuild();
    QPointer<QScrollArea> scroll(m_scroll);
    // Restored a turn later so the new rows can be laid out first; the scroll bar clamps the value
    // if the column became shorter.
    QTimer::singleShot(0, this, [scroll, scrolled] {
        if (scroll)
            scroll->verticalScrollBar()->setValue(scrolled);
    });
}

void SettingsPage::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::LanguageChange) {
        // The back bar lies outside the column, so a rebuild would leave its title in the old
        // language.
        m_back->setTitle(trKey(m_titleKey));
        queueRebuild();
    }
    QWidget::changeEvent(e);
}

void SettingsPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), settingsBackgroundColor());
}
