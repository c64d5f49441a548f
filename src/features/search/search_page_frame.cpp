/*
 * Lays out a search page as a field row above a replaceable body, both inside a column of adaptive
 * width. Subclasses call setUpFrame once and supply rebuild, which hands its widget to showInBody.
 * Crossing between wide and compact layouts toggles the field row and queues a rebuild.
 */
#include "features/search/search_page_frame.h"

#include "app/theme/podcast_tokens.h"
#include "features/discover/discover_page_support.h"
#include "features/search/search_page.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/shared_controls.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

SearchPageFrame::SearchPageFrame(QWidget *parent)
    : QWidget(parent)
{}

void SearchPageFrame::setUpFrame(SearchFieldBar *bar)
{
    m_wide = AdaptiveLayoutContext::isWideLayout(this);
    auto *column = new QWidget;
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    m_barRow = new QWidget;
    auto *barRow = new QHBoxLayout(m_barRow);
    barRow->setContentsMargins(20, 12, 20, 12);
    barRow->addWidget(bar);
    m_barRow->setVisible(m_wide);
    stack->addWidget(m_barRow);
    m_body = new QWidget;
    new QVBoxLayout(m_body);
    m_body->layout()->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(m_body, 1);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AdaptiveContentWidth(column));
}

void SearchPageFrame::scheduleRebuild()
{
    // m_queued marks a rebuild as pending, so further requests before it runs add no second one.
    DiscoverPageSupport::queueOnce(this, m_queued, [this] { rebuild(); });
}

void SearchPageFrame::showInBody(QWidget *next)
{
    // Deletion waits for the event loop, so old content whose own click led here is not destroyed
    // while its handler runs.
    if (m_shown)
        m_shown->deleteLater();
    m_shown = next;
    m_body->layout()->addWidget(next);
}

void SearchPageFrame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), PodcastTokens::of(this).pageBackground);
}

void SearchPageFrame::resizeEvent(QResizeEvent *)
{
    const bool wide = AdaptiveLayoutContext::isWideLayout(this);
    if (wide != m_wide) {
        // The field moves between the page and the shell's bar with the layout.
        m_wide = wide;
        m_barRow->setVisible(wide);
        // Content margins depend on isWide(), so the body must be built again.
        scheduleRebuild();
    }
}
