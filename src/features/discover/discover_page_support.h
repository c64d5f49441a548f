// Small pieces the discover, search and editor pages share: the language their labels use, the
// pop of the navigator a page stands in, a rebuild queued once per turn of the event loop, and the
// rounded card of show rows.
#pragma once

#include "models/podcast_records.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class DiscoverShowRow;

namespace DiscoverPageSupport {

// The interface language: the translation's, else that of the context's locale.
QString interfaceLanguage(const QWidget *context);
// Pops the navigator the page stands in, when it can pop.
void popEnclosingNavigator(QWidget *page);
// Runs rebuild once after the current work, however often it is asked for before that.
void queueOnce(QObject *owner, bool &queued, std::function<void()> rebuild);

} // namespace DiscoverPageSupport

// Show rows inside one card (corner radius 20, the card surface), 16 in from its sides, with
// hairline dividers from 82 (under the text) between rows.
class ShowRowCard : public QWidget
{
    Q_OBJECT
public:
    struct Row
    {
        QString key;
        QString title, author, coverUrl;
        std::optional<QString> cefrLevel;
        std::function<void()> onTap;
    };
    explicit ShowRowCard(const QList<Row> &rows, QWidget *parent = nullptr);
    const QList<DiscoverShowRow *> &rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QList<DiscoverShowRow *> m_rows;
};
