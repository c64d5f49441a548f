// The screen of a review session: one flash card at a time that turns over to its answer, the
// three rating buttons, and the summary at the end. The page that made the session's controller
// deletes it when it goes away and then reloads the vocabulary lists.
#pragma once

#include "features/vocabulary/flip_card.h"
#include "features/vocabulary/review_controller.h"

#include <QPointer>
#include <QWidget>

class QScrollArea;
class QStackedLayout;

class ReviewPage : public QWidget
{
    Q_OBJECT
public:
    explicit ReviewPage(QWidget *parent = nullptr);
    ~ReviewPage() override;
    static bool canBuild();
    ReviewController *controller() const { return m_controller; }
    bool ownsController() const { return m_owner; }
    FlipCard *card() const { return m_card; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void scheduleRebuild();
    void rebuild();
    QWidget *buildCardFlow();
    QWidget *buildEmptyDue();
    QWidget *buildSettlement();
    QWidget *buildFace(const PodcastVocabItem &card, bool answer);
    void updateCard();
    void updateRateBar();
    void rate(ReviewRating rating);
    void close();

    QPointer<ReviewController> m_controller;
    bool m_owner = false;
    QStackedLayout *m_stack;
    QPointer<QWidget> m_shown;
    QString m_shownKind;
    QPointer<FlipCard> m_card;
    QString m_cardId;
    QPointer<QWidget> m_cardHost;
    QPointer<QWidget> m_progress;
    QList<QPointer<QWidget>> m_rateButtons;
    bool m_rebuildQueued = false;
};
