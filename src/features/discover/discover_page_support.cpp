/*
 * Gives the discover pages their label language, a pop of the nearest navigator, coalesced
 * rebuilds and a painted card of show rows. The functions keep no state of their own; queueOnce
 * works on a flag its caller owns. ShowRowCard builds its rows once, then reads their laid-out
 * geometry at each paint to place the dividers.
 */
#include "features/discover/discover_page_support.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "features/discover/discover_shared_views.h"
#include "platform/navigator.h"
#include "platform/scheduler.h"
#include "widgets/view_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace DiscoverPageSupport {

QString interfaceLanguage(const QWidget *context)
{
    const QString tag = AppTranslator::instance().languageTag();
    return tag.isEmpty() ? (context ? context->locale().name() : QLocale().name()) : tag;
}

void popEnclosingNavigator(QWidget *page)
{
    // The search starts at the parent and ends at the first navigator, even one that cannot pop,
    // so an outer navigator is never popped instead.
    for (QWidget *w = page ? page->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto *nav = qobject_cast<qk::Navigator *>(w)) {
            if (nav->canPop())
                (void)nav->maybePop();
            return;
        }
}

void queueOnce(QObject *owner, bool &queued, std::function<void()> rebuild)
{
    if (queued)
        return;
    queued = true;
    QPointer<QObject> self(owner);
    // Only owner is guarded, so queued must live as long as owner, as a member of it does. The
    // flag is cleared before rebuild runs, so a request made during the rebuild queues another.
    bool *flag = &queued;
    qk::Scheduler::instance().scheduleMicrotask([self, flag, rebuild = std::move(rebuild)] {
        if (!self)
            return;
        *flag = false;
        rebuild();
    });
}

} // namespace DiscoverPageSupport

ShowRowCard::ShowRowCard(const QList<Row> &rows, QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    // Rows sit 16 in from the card's sides, so the dividers start under the text at 82.
    column->setContentsMargins(16, 0, 16, 0);
    column->setSpacing(0);
    for (const Row &r : rows) {
        auto *row = new DiscoverShowRow(r.title, r.author, r.coverUrl, r.cefrLevel, r.onTap);
        row->setObjectName(r.key);
        column->addWidget(row);
        m_rows << row;
    }
    followTheme(this);
}

void ShowRowCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewTheme theme = ViewTheme::current();
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 20, 20);
    p.fillPath(card, theme.tokens.surface);
    p.setPen(QPen(withOpacity(theme.divider(), 0.3), 0.5));
    for (qsizetype i = 0; i + 1 < m_rows.size(); ++i) {
        // bottom() is the last pixel row: for a row spanning 0 to 69 the line is centred on 69.75
        // and fills 69.5 to 70.
        const double y = m_rows[i]->geometry().bottom() + 0.75;
        p.drawLine(QPointF(82, y), QPointF(width(), y));
    }
}
