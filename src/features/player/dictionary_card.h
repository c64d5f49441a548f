// The dictionary card: the one in-app view of a lookup, drawn from the registered
// DictionaryController's state. It opens as a floating card beside the tapped word on wide windows
// and as a bottom sheet otherwise; the sheet drags itself down to close.
#pragma once

#include "models/sentence.h"
#include "platform/future.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class DictionaryController;
struct DictEntry;
class QScrollArea;
class QVBoxLayout;
class QVariantAnimation;

// The only result a card closes with besides none: go to the dictionary settings and come back.
enum class DictionaryAction
{
    settings = 1
};

using DictionaryExplain = std::function<qk::Future<void>()>;

class DictionaryCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kDismissDistance = 72;
    static constexpr double kSidewaysSlop = 12;
    static constexpr int kSlideMs = 200;

    DictionaryCard(DictionaryController *controller, bool floating, bool allowAddVocab,
                   DictionaryExplain onExplain, QWidget *parent = nullptr);

    bool isFloating() const { return m_floating; }
    double dragOffset() const { return m_offset; }
    // The height the card wants at a width, frame included.
    int preferredHeight(int width) const;
    QScrollArea *scrollArea() const { return m_scroll; }
    bool webAtTop() const { return m_webAtTop; }

    // Closes the card's route with a result (none, or the settings action).
    void closeWith(std::optional<DictionaryAction> action);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    QWidget *buildHeader(const QString &headword);
    QWidget *buildBody();
    QWidget *buildErrorBlock();
    QWidget *buildDownloadBanner();
    QWidget *buildEntry();
    QWidget *buildMdictEntry(const DictEntry &entry);
    void openSettings();
    void openOutside(const QString &address);
    void explain();
    void addWord();

    bool pointerDown(QPointF global);
    void pointerMove(QPointF global);
    void pointerUp();
    void setOffset(double offset);
    void animateOffset(double to, std::function<void()> done);

    QPointer<DictionaryController> m_controller;
    bool m_floating;
    bool m_allowAddVocab;
    DictionaryExplain m_onExplain;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    bool m_rebuildQueued = false;
    bool m_promptMarked = false;
    QPointer<QWidget> m_mdictView;
    QString m_mdictKey;
    // Whether the MDict page reports that it is scrolled to its top; a new entry starts there.
    bool m_webAtTop = true;

    bool m_tracking = false;
    bool m_armed = false;
    bool m_animating = false;
    QPointF m_dragStart;
    double m_offset = 0;
    QVariantAnimation *m_anim = nullptr;
};

// Opens the card for a word and runs the lookup until it ends. Nothing opens when the sign-in
// guard refuses; the lookup ends however the loop is left.
qk::Future<void> showDictionaryLookup(QWidget *context, std::optional<QString> episodeId,
                                      std::optional<Sentence> sentence, QString word,
                                      bool allowAddVocab = true, std::optional<QPointF> anchor = std::nullopt,
                                      DictionaryExplain onExplain = {});
