// One saved word's page: the word with its status, phonetic and speak button, its definitions as
// looked up afresh, the sentence it came from (playable from the saved moment), when it is due and
// when it was added, and a button to remove it.
#pragma once

#include "features/vocabulary/vocab_detail_controller.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QScrollArea;
class QStackedLayout;

class VocabDetailPage : public QWidget
{
    Q_OBJECT
public:
    // vocabId none: the id comes from the route argument, else the empty id.
    explicit VocabDetailPage(const std::optional<QString> &vocabId, const QVariant &routeArgument = {},
                             QWidget *parent = nullptr);
    ~VocabDetailPage() override;

    // The page needs the vocabulary and dictionary clients and the language settings.
    static bool canBuild();
    VocabDetailController *controller() const { return m_controller; }
    bool ownsController() const { return m_owner; }

    // After a successful delete: out of the vocabulary lists and the dictionary's saved words.
    static void syncDeleted(const PodcastVocabItem &item);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void scheduleRebuild();
    void rebuild();
    QWidget *buildBody(const PodcastVocabItem &item);
    QWidget *buildDefinitions();
    void confirmRemove();
    void playFromSource(const PodcastVocabItem &item);

    VocabDetailController *m_controller = nullptr;
    bool m_owner = false;
    QStackedLayout *m_stack;
    QPointer<QWidget> m_shown;
    QPointer<QScrollArea> m_scroll;
    QPointer<QWidget> m_definitionHost;
    bool m_rebuildQueued = false;
    bool m_definitionQueued = false;
};
