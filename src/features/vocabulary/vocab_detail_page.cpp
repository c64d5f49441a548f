/*
 * Builds the page for one saved word from the state that a VocabDetailController publishes. The
 * constructor picks or makes the controller, wires its observables to two kinds of refresh, and
 * calls rebuild, which shows a loading view, an error view or the body. Changes to the item,
 * loading or error state replace that whole view, while lookup and deletion changes swap the
 * content of the definitions card and update the remove button in place. User actions go back to
 * the controller as futures. The destructor undoes the controller setup if this page made it.
 */
#include "features/vocabulary/vocab_detail_page.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "features/discover/discover_shared_views.h"
#include "features/player/dictionary_controller.h"
#include "features/vocabulary/vocab_controls.h"
#include "features/vocabulary/vocab_glyph_view.h"
#include "features/vocabulary/vocab_text.h"
#include "features/vocabulary/vocabulary_controller.h"
#include "features/vocabulary/vocabulary_page.h"
#include "platform/registry.h"
#include "services/api/podcast_dict_api.h"
#include "services/api/podcast_vocab_api.h"
#include "services/language/language_settings_service.h"
#include "widgets/app_snackbar.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/plain_tool_tip.h"
#include "widgets/settings_rows.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

using TextStyles::Role;

namespace {

// Handed by name to vocabLabel as a colour role, so it has to keep the shape of a function from
// theme to colour.
QColor onSurface(const ViewTheme &t)
{
    return t.scheme.onSurface;
}

// A full-width card in the surface colour with a hairline border.
class DetailCard : public QWidget
{
public:
    explicit DetailCard(const QString &key, QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(key);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(t.tokens.separator, 0.5));
        p.setBrush(t.tokens.surface);
        // The pen is 0.5 wide and centred on the outline, so the rectangle is inset by half of
        // that. For a card 100 wide the outline runs from 0.25 to 99.75 and the stroke covers 0 to
        // 0.5 at the left, which keeps the hairline from being cut by the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 18, 18);
    }
};

// The grouping is left to VocabularyController, so the badge agrees with the groups used there. A
// group other than mastered or learning falls through to the "new" tag, so a badge is returned for
// any status. The tag has no parent yet; the layout it is added to takes it over.
QWidget *statusBadge(const std::optional<QString> &status)
{
    const VocabGroup g = VocabularyController::groupOf(status);
    const QFont font = TextStyles::font(Role::labelSmall, QFont::Bold);
    VocabTag *tag = nullptr;
    if (g == VocabGroup::mastered)
        tag = new VocabTag(
            trKey(QStringLiteral("vocabulary.group.mastered")),
            [](const ViewTheme &t) { return t.tokens.successForeground; },
            [](const ViewTheme &t) { return t.tokens.successBackground; }, -1, font);
    else if (g == VocabGroup::learning)
        tag = new VocabTag(
            trKey(QStringLiteral("vocabulary.group.learning")),
            [](const ViewTheme &t) { return t.tokens.warningForeground; },
            [](const ViewTheme &t) { return t.tokens.warningBackground; }, -1, font);
    else
        tag = new VocabTag(
            trKey(QStringLiteral("vocabulary.group.new")),
            [](const ViewTheme &t) { return t.tokens.accentStrong; },
            [](const ViewTheme &t) { return t.tokens.accentTint; }, -1, font);
    tag->setObjectName(QStringLiteral("vocab-detail-status"));
    return tag;
}

} // namespace

// The constructor fetches these three services with find when it has to make a controller, so call
// this before creating the page.
bool VocabDetailPage::canBuild()
{
    auto &r = qk::Registry::instance();
    return r.isRegistered<PodcastVocabApi>() && r.isRegistered<PodcastDictApi>() &&
           r.isRegistered<LanguageSettingsService>();
}

// Static, so the controller can call it without holding on to a page. Neither controller has to
// exist, hence tryFind. The vocabulary list is matched by the record's id, whereas the dictionary
// is matched by the word's text.
void VocabDetailPage::syncDeleted(const PodcastVocabItem &item)
{
    auto &r = qk::Registry::instance();
    if (auto *vocabulary = r.tryFind<VocabularyController>())
        vocabulary->removeById(item.id);
    if (auto *dict = r.tryFind<DictionaryController>())
        dict->forgetSavedWord(item.word);
}

VocabDetailPage::VocabDetailPage(const std::optional<QString> &vocabId, const QVariant &routeArgument,
                                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("vocab-detail-page"));
    // A given vocabId wins even if it is an empty string. The route argument counts if it holds a
    // QString; with an argument of another type, or none, the id is empty.
    const QString id = vocabId                                        ? *vocabId
                       : routeArgument.typeId() == QMetaType::QString ? routeArgument.toString()
                                                                      : QString();
    auto &registry = qk::Registry::instance();
    // A registered controller is reused only when it holds this word; another word's page keeps
    // its own, and this page makes one it owns without registering it over the other.
    if (auto *existing = registry.tryFind<VocabDetailController>(); existing && existing->vocabId() == id) {
        // m_owner stays false here, so the destructor leaves this shared controller alone.
        m_controller = existing;
    } else {
        auto made = std::make_unique<VocabDetailController>(
            &registry.find<PodcastDictApi>(), &registry.find<LanguageSettingsService>(),
            &VocabDetailPage::syncDeleted, &registry.find<PodcastVocabApi>(), id);
        m_owner = true;
        // With no controller registered, the new one goes into the registry. If one is registered
        // for another word, say "a" while this page shows "b", the new one becomes a child of this
        // page instead, and since it bypasses the registry, onInit is called by hand.
        if (!existing) {
            m_controller = registry.put<VocabDetailController>(std::move(made));
        } else {
            m_controller = made.release();
            m_controller->setParent(this);
            m_controller->onInit();
        }
    }

    auto *column = new QWidget;
    auto *v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto *bar = new PageBackBar(nullptr, trKey(QStringLiteral("vocabulary.detail.title")), true, column);
    connect(bar, &PageBackBar::backRequested, this, [this] { closeOwnRoute(this); });
    v->addWidget(bar);
    auto *host = new QWidget(column);
    m_stack = new QStackedLayout(host);
    v->addWidget(host, 1);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AdaptiveContentWidth(column, this));

    VocabDetailController &c = *m_controller;
    // These three decide which of the views the page shows, so a change to one of them replaces
    // the whole view.
    for (qk::RxNotifier *n : {c.item.notifier(), c.loading.notifier(), c.error.notifier()})
        connect(n, &qk::RxNotifier::changed, this, &VocabDetailPage::scheduleRebuild);
    // These five affect just the definitions card and the remove button. Refreshing those two in
    // place leaves the rest of the body, and the reader's scroll position, untouched.
    for (qk::RxNotifier *n : {c.entry.notifier(), c.lookingUp.notifier(), c.lookupFailed.notifier(),
                              c.notFound.notifier(), c.deleting.notifier()})
        connect(n, &qk::RxNotifier::changed, this, [this] {
            // The widgets deleted below can include the retry button whose click started the
            // lookup, so this work must not run inside that click. The five signals share one
            // flag, so changes that arrive together lead to a single refresh.
            runOnceLater(this, m_definitionQueued, [this] {
                // The card is gone once a loading or error view has replaced the body and the old
                // body has been deleted; the QPointer is null then and there is nothing to refill.
                if (m_definitionHost) {
                    QLayout *l = m_definitionHost->layout();
                    while (QLayoutItem *item = l->takeAt(0)) {
                        // A layout item does not own its widget, so the widget and the item are
                        // deleted separately. Deleting just the item would leave the old
                        // definitions visible under the new ones.
                        delete item->widget();
                        delete item;
                    }
                    l->addWidget(buildDefinitions());
                }
                // The button is looked up by object name because no member refers to it. The name
                // here must match the one buildBody sets, or the busy state stops following the
                // deletion.
                if (auto *remove = findChild<VocabPillButton *>(QStringLiteral("vocab-detail-remove"))) {
                    remove->setEnabled(!m_controller->deleting.value());
                    remove->setBusy(m_controller->deleting.value());
                }
            });
        });
    // Some colours in the body are fixed when it is built, such as the sentence's highlight and
    // palette and the lines between senses, so a theme change needs the full rebuild rather than a
    // repaint.
    followTheme(this, [this] { scheduleRebuild(); });
    // Called directly rather than queued, so the page has a view in its stack as soon as it is
    // constructed.
    rebuild();
}

// A page that reused a controller has nothing to undo. The owner compares pointers first: if the
// registry holds this page's controller, it is removed there, but if it holds another word's
// controller, that one must stay. The unregistered controller then gets the onClose call that
// matches the constructor's onInit.
VocabDetailPage::~VocabDetailPage()
{
    if (!m_owner)
        return;
    auto &registry = qk::Registry::instance();
    if (registry.tryFind<VocabDetailController>() == m_controller)
        registry.remove<VocabDetailController>();
    else if (m_controller)
        m_controller->onClose(); // a child of this page, deleted with it
}

// Loading, item and error can change one after another during a single load. The shared flag lets
// them end in one rebuild, run after the code that changed them.
void VocabDetailPage::scheduleRebuild()
{
    runOnceLater(this, m_rebuildQueued, [this] { rebuild(); });
}

// Replaces the visible view with one made from the controller's current state. Loading is tested
// first, so a reload hides the old word, and a present item is tested before the error text, so an
// error set beside a loaded word does not replace the body.
void VocabDetailPage::rebuild()
{
    VocabDetailController &c = *m_controller;
    QWidget *next = nullptr;
    // Read before buildBody runs, because buildBody points m_scroll at the new scroll area and the
    // old position would be lost.
    const int scrolled = m_scroll ? m_scroll->verticalScrollBar()->value() : 0;
    if (c.loading.value()) {
        next = new AppLoadingState;
    } else if (!c.item.value()) {
        // The error may be unset although there is no item, in which case the general load message
        // is used. The view's action starts load again, and the change of the loading state brings
        // the page back here.
        next =
            new AppErrorState(c.error.value().value_or(trKey(QStringLiteral("vocabulary.detail.loadError"))),
                              [this] { (void)m_controller->load(); });
        next->setObjectName(QStringLiteral("vocab-detail-error"));
    } else {
        next = buildBody(*c.item.value());
    }
    // The old view is deleted later, not at once, since a control inside it may still be handling
    // the click that led to this rebuild. m_shown is a QPointer, so it is also null if the view
    // has already been destroyed.
    if (m_shown) {
        m_stack->removeWidget(m_shown);
        m_shown->deleteLater();
    }
    m_shown = next;
    m_stack->addWidget(next);
    m_stack->setCurrentWidget(next);
    if (m_scroll)
        m_scroll->verticalScrollBar()->setValue(scrolled);
}

// Lays out the cards for a loaded word from top to bottom and returns the scroll area without a
// parent; rebuild puts it into the stack. It also sets m_scroll and m_definitionHost, which the
// later refreshes rely on.
QWidget *VocabDetailPage::buildBody(const PodcastVocabItem &item)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("vocab-detail-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    m_scroll = scroll;
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *v = new QVBoxLayout(content);
    v->setContentsMargins(20, 12, 20, 92);
    v->setSpacing(0);

    // Word card: status at the top right, then the word and its phonetic with the speak button.
    auto *word = new DetailCard(QStringLiteral("vocab-detail-word"));
    auto *wv = new QVBoxLayout(word);
    wv->setContentsMargins(16, 12, 12, 18);
    wv->setSpacing(6);
    wv->addWidget(statusBadge(item.wordStatus), 0, Qt::AlignRight);
    QLabel *title =
        vocabLabel(item.word, TextStyles::font(Role::headlineSmall, QFont::ExtraBold), onSurface, word);
    title->setObjectName(QStringLiteral("vocab-detail-headword"));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    QFont big = title->font();
    big.setPixelSize(32);
    title->setFont(big);
    wv->addWidget(title);
    auto *phoneticRow = new QHBoxLayout;
    phoneticRow->setSpacing(8);
    // The stretches on both sides keep the row centred, whether it holds the phonetic and the
    // speak button or, for a word with no phonetic, the button alone.
    phoneticRow->addStretch();
    const QString phon = VocabText::phonetic(item.phonetic);
    if (!phon.isEmpty()) {
        QLabel *p = vocabLabel(phon, TextStyles::font(Role::bodyMedium), vocabSecondaryText, word);
        p->setObjectName(QStringLiteral("vocab-detail-phonetic"));
        phoneticRow->addWidget(p);
    }
    auto *speak =
        new VocabRoundButton(VocabGlyph::speaker, 40, VocabRoundButton::Look::tint, item.word, word);
    speak->setObjectName(QStringLiteral("vocab-detail-speak"));
    // The returned future is dropped, so the page itself shows nothing if pronouncing fails.
    connect(speak, &QAbstractButton::clicked, this, [this] { (void)m_controller->speak(); });
    phoneticRow->addWidget(speak);
    phoneticRow->addStretch();
    wv->addLayout(phoneticRow);
    v->addWidget(word);
    v->addSpacing(12);

    // This card outlives its content: a lookup change empties its layout and adds a new result of
    // buildDefinitions. Anything else added to this layout would be deleted at the first refresh.
    auto *definitions = new DetailCard(QStringLiteral("vocab-detail-definitions"));
    new QVBoxLayout(definitions);
    definitions->layout()->setContentsMargins(16, 14, 16, 14);
    m_definitionHost = definitions;
    definitions->layout()->addWidget(buildDefinitions());
    v->addWidget(definitions);
    v->addSpacing(22);

    v->addWidget(vocabLabel(trKey(QStringLiteral("vocabulary.detail.appearsIn")),
                            TextStyles::font(Role::titleSmall, QFont::ExtraBold), onSurface, content));
    v->addSpacing(12);

    // Context card: the saved sentence and its source, or the no-context text.
    auto *context = new DetailCard(QStringLiteral("vocab-detail-context"));
    auto *cv = new QVBoxLayout(context);
    cv->setContentsMargins(16, 14, 14, 14);
    cv->setSpacing(12);
    // A sentence made of spaces counts as missing. The source line below belongs to the sentence,
    // so without one the cover, titles, time and play button are left out too, even if the item
    // could be played.
    const QString sentence = item.contextSentence.value_or(QString()).trimmed();
    if (sentence.isEmpty()) {
        cv->addWidget(vocabLabel(
            trKey(QStringLiteral("vocabulary.detail.noContext")), TextStyles::font(Role::bodyMedium),
            [](const ViewTheme &t) { return t.tokens.textMuted; }, context));
    } else {
        // The accent colour is written into the markup and the text colour into the palette at
        // this moment, so both stay as they are until the next rebuild.
        auto *original = new QLabel(
            QStringLiteral("<div style=\"line-height:155%\">") +
                VocabText::highlightedHtml(sentence, item.word, ViewTheme::current().tokens.accent) +
                QStringLiteral("</div>"),
            context);
        original->setObjectName(QStringLiteral("vocab-detail-sentence"));
        original->setTextFormat(Qt::RichText);
        original->setWordWrap(true);
        original->setFont(TextStyles::font(Role::bodyLarge));
        QPalette pal = original->palette();
        pal.setColor(QPalette::WindowText, ViewTheme::current().scheme.onSurface);
        original->setPalette(pal);
        cv->addWidget(original);
        auto *source = new QHBoxLayout;
        source->setSpacing(8);
        const QString cover = item.showCoverUrl.value_or(QString());
        if (!cover.isEmpty()) {
            source->addWidget(new ShowCover(cover, 28, 6, true, context));
        } else {
            auto *tile = new VocabTag(
                QString(), [](const ViewTheme &t) { return t.tokens.accent; },
                [](const ViewTheme &t) { return t.tokens.accentTint; }, 6, TextStyles::font(Role::labelSmall),
                context);
            tile->setFixedSize(28, 28);
            auto *mic = makeVocabGlyphView(
                VocabGlyph::mic, 18, [] { return ViewTheme::current().tokens.accent; }, tile);
            // Centres the 18-pixel glyph in the 28-pixel tile: (28 - 18) / 2 = 5.
            mic->move(5, 5);
            source->addWidget(tile);
        }
        // The show comes before the episode, and blank titles are skipped. "Show" and "Part 1"
        // give "Show · Part 1", one title alone appears without the dot, and with neither a
        // general label stands in.
        QStringList titles;
        for (const auto &t : {item.showTitle, item.episodeTitle})
            if (t && !t->trimmed().isEmpty())
                titles << t->trimmed();
        const QString sourceTitle = titles.isEmpty()
                                        ? trKey(QStringLiteral("vocabulary.detail.sourceEpisode"))
                                        : titles.join(QStringLiteral(" · "));
        QLabel *st = new VocabElidedLabel(sourceTitle, TextStyles::font(Role::labelMedium),
                                          vocabSecondaryText, context);
        st->setObjectName(QStringLiteral("vocab-detail-source-title"));
        st->setMinimumWidth(40);
        // With the Ignored policy a long title's natural width does not push the row wider; the
        // label takes the space that is left and the tooltip carries the full text.
        st->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setPlainToolTip(st, sourceTitle);
        source->addWidget(st, 1);
        // The test is for a present value, so a word saved at 0 ms still gets its time chip.
        if (item.timestampMs) {
            auto *chip = new VocabTag(
                VocabText::clock(*item.timestampMs), [](const ViewTheme &t) { return t.tokens.accent; },
                [](const ViewTheme &t) { return t.tokens.accentTint; }, -1,
                TextStyles::font(Role::labelSmall, QFont::Bold), context);
            chip->setObjectName(QStringLiteral("vocab-detail-time"));
            source->addWidget(chip);
        }
        if (item.canPlaySource()) {
            auto *play =
                new VocabRoundButton(VocabGlyph::play, 30, VocabRoundButton::Look::filled,
                                     trKey(QStringLiteral("vocabulary.detail.sourceEpisode")), context);
            play->setObjectName(QStringLiteral("vocab-detail-play"));
            // The item is captured by value. The parameter refers to the controller's current
            // item, which a reload can replace while this button still exists.
            connect(play, &QAbstractButton::clicked, this, [this, item] { playFromSource(item); });
            source->addWidget(play);
        }
        cv->addLayout(source);
    }
    v->addWidget(context);
    v->addSpacing(12);

    // Next review and date added, split by a short hairline.
    auto *review = new DetailCard(QStringLiteral("vocab-detail-review"));
    auto *rh = new QHBoxLayout(review);
    rh->setContentsMargins(12, 14, 12, 14);
    // Builds one half of the review card, a bold value above its caption. The key becomes the
    // value label's object name, so the two calls need different keys.
    auto cell = [review](const QString &value, const QString &caption, const QString &key) {
        auto *w = new QWidget(review);
        auto *l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(2);
        QLabel *val = vocabLabel(value, TextStyles::font(Role::titleSmall, QFont::Bold), onSurface, w);
        val->setObjectName(key);
        val->setAlignment(Qt::AlignCenter);
        QLabel *cap = vocabLabel(caption, TextStyles::font(Role::labelSmall), vocabSecondaryText, w);
        cap->setAlignment(Qt::AlignCenter);
        l->addWidget(val);
        l->addWidget(cap);
        return w;
    };
    // The label is worked out against the time of this build, so on a page left open it does not
    // move on until the next rebuild.
    rh->addWidget(cell(VocabText::nextReviewLabel(item.nextReviewAt, QDateTime::currentDateTime()),
                       trKey(QStringLiteral("vocabulary.detail.nextReview")),
                       QStringLiteral("vocab-detail-next-review")),
                  1);
    auto *divider = new QWidget(review);
    divider->setFixedSize(1, 30);
    divider->setAttribute(Qt::WA_StyledBackground);
    // Sets the divider's palette colour once now and again on a theme change. The callback is tied
    // to the divider itself, as it uses that pointer.
    auto paintDivider = [divider] {
        QPalette pal = divider->palette();
        pal.setColor(QPalette::Window, ViewTheme::current().tokens.separator);
        divider->setPalette(pal);
        divider->setAutoFillBackground(true);
    };
    paintDivider();
    followTheme(divider, paintDivider);
    rh->addWidget(divider, 0, Qt::AlignVCenter);
    rh->addWidget(cell(item.createdAt ? VocabText::localDate(*item.createdAt) : QStringLiteral("—"),
                       trKey(QStringLiteral("vocabulary.detail.addedOn")),
                       QStringLiteral("vocab-detail-added")),
                  1);
    v->addWidget(review);
    v->addSpacing(20);

    auto *remove = new VocabPillButton(trKey(QStringLiteral("vocabulary.detail.remove")),
                                       VocabPillButton::Look::outlined, VocabGlyph::trash);
    remove->setObjectName(QStringLiteral("vocab-detail-remove"));
    remove->setHeight(50);
    // The state is read here as well as in the constructor's handler, because a rebuild during a
    // deletion makes a new button that would otherwise look idle and could be pressed again.
    remove->setEnabled(!m_controller->deleting.value());
    remove->setBusy(m_controller->deleting.value());
    connect(remove, &QAbstractButton::clicked, this, &VocabDetailPage::confirmRemove);
    v->addWidget(remove);
    v->addStretch();
    scroll->setWidget(content);
    return scroll;
}

// Makes the content of the definitions card by priority: looked-up senses, then a spinner while a
// lookup runs, then the definition stored with the word. Senses already found therefore stay
// visible while another lookup runs. The box is returned without a parent, and the object name
// tells which of the three states it shows.
QWidget *VocabDetailPage::buildDefinitions()
{
    VocabDetailController &c = *m_controller;
    auto *box = new QWidget;
    auto *v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    const std::optional<DictEntry> &entry = c.entry.value();
    // An entry without senses is treated like no entry, so the card falls back to the spinner or
    // the stored text instead of staying blank.
    if (entry && !entry->senses.isEmpty()) {
        for (int i = 0; i < entry->senses.size(); ++i) {
            const DictSense &s = entry->senses[i];
            // A line goes before each sense but the first, so three senses are split by two lines
            // and none trails at the end.
            if (i > 0) {
                auto *line = new QWidget(box);
                line->setFixedHeight(1);
                QPalette pal = line->palette();
                pal.setColor(QPalette::Window, withOpacity(ViewTheme::current().tokens.separator, 0.8));
                line->setPalette(pal);
                line->setAutoFillBackground(true);
                v->addWidget(line);
            }
            auto *row = new QHBoxLayout;
            row->setSpacing(10);
            // Without a part of speech no tag is added, and the definition starts at the left edge
            // of the row.
            if (!s.partOfSpeech.isEmpty())
                row->addWidget(new VocabTag(
                                   s.partOfSpeech, [](const ViewTheme &t) { return t.tokens.accentStrong; },
                                   [](const ViewTheme &t) { return t.tokens.accentTint; }, 6,
                                   TextStyles::font(Role::labelSmall, QFont::Bold), box),
                               0, Qt::AlignTop);
            auto *col = new QVBoxLayout;
            col->setSpacing(3);
            QLabel *def =
                vocabLabel(s.definition, TextStyles::font(Role::bodyMedium, QFont::DemiBold), onSurface, box);
            def->setWordWrap(true);
            col->addWidget(def);
            if (s.example && !s.example->isEmpty()) {
                QFont italic = TextStyles::font(Role::bodySmall);
                italic.setItalic(true);
                QLabel *ex = vocabLabel(
                    *s.example, italic, [](const ViewTheme &t) { return t.tokens.textMuted; }, box);
                ex->setWordWrap(true);
                col->addWidget(ex);
            }
            if (s.exampleTranslation && !s.exampleTranslation->isEmpty()) {
                QLabel *tr = vocabLabel(
                    *s.exampleTranslation, TextStyles::font(Role::bodySmall),
                    [](const ViewTheme &t) { return t.tokens.textMuted; }, box);
                tr->setWordWrap(true);
                col->addWidget(tr);
            }
            row->addLayout(col, 1);
            v->addLayout(row);
        }
        box->setObjectName(QStringLiteral("vocab-detail-senses"));
        return box;
    }
    if (c.lookingUp.value()) {
        v->addWidget(new AppSpinner(22, 2.5, box), 0, Qt::AlignLeft);
        box->setObjectName(QStringLiteral("vocab-detail-looking-up"));
        return box;
    }
    // The item is checked because a queued refresh can arrive when the controller no longer holds
    // one.
    const QString stored = c.item.value() ? c.item.value()->definition.value_or(QString()) : QString();
    QLabel *def =
        stored.isEmpty()
            ? vocabLabel(
                  trKey(QStringLiteral("dict.noDefinition")), TextStyles::font(Role::bodyMedium),
                  [](const ViewTheme &t) { return t.tokens.textMuted; }, box)
            : vocabLabel(stored, TextStyles::font(Role::bodyMedium, QFont::DemiBold), onSurface, box);
    def->setObjectName(QStringLiteral("vocab-detail-stored-definition"));
    def->setWordWrap(true);
    v->addWidget(def);
    // The button appears after a failed lookup, below whatever stored text there is. If the word
    // was not found, it offers the AI lookup; after other failures it repeats the lookup. The
    // choice is captured when the button is made, so its label and its action agree.
    if (c.lookupFailed.value()) {
        const bool ai = c.notFound.value();
        auto *retry = new VocabPillButton(
            trKey(ai ? QStringLiteral("dict.switchOnline") : QStringLiteral("common.retry")),
            VocabPillButton::Look::text, VocabGlyph::refresh, box);
        retry->setObjectName(QStringLiteral("vocab-detail-retry"));
        connect(retry, &QAbstractButton::clicked, this,
                [this, ai] { (void)(ai ? m_controller->lookupWithLlm() : m_controller->retryLookup()); });
        v->addWidget(retry, 0, Qt::AlignLeft);
    }
    box->setObjectName(QStringLiteral("vocab-detail-stored"));
    return box;
}

// Runs in two waits, first for the answer to the dialog and then for the server. The page may be
// destroyed during either, so both callbacks hold a QPointer and test it before touching the page.
void VocabDetailPage::confirmRemove()
{
    ConfirmDialogOptions options;
    options.title = trKey(QStringLiteral("vocabulary.detail.remove"));
    options.destructive = true;
    const qk::Future<bool> confirmed =
        showConfirmDialog(this, trKey(QStringLiteral("common.delete")),
                          trKey(QStringLiteral("vocabulary.detail.removeConfirm")), options);
    QPointer<VocabDetailPage> self(this);
    confirmed.onFinished([self, confirmed] {
        // hasError is tested before result is read. A failed dialog and a refusal both end here,
        // with nothing deleted.
        if (!self || confirmed.hasError() || !confirmed.result())
            return;
        const qk::Future<bool> deleted = self->m_controller->deleteWord();
        deleted.onFinished([self, deleted] {
            if (!self)
                return;
            // The page closes when the deletion reports true. An error and a false result are
            // handled alike: the page stays open, and the message appears if it is still visible.
            if (!deleted.hasError() && deleted.result())
                closeOwnRoute(self);
            else if (self->isVisible())
                showAppSnackbar(self, trKey(QStringLiteral("vocabulary.detail.removeFailed")));
        });
    });
}

// Builds the episode from what was saved with the word, without fetching anything. Missing strings
// become empty ones, while the duration and start time are passed on as stored.
void VocabDetailPage::playFromSource(const PodcastVocabItem &item)
{
    RssEpisode episode;
    episode.guid = item.rssGuid.value_or(QString());
    // The word stands in for a missing or empty episode title. The title is dereferenced in the
    // non-empty case alone, where it is known to hold a value.
    episode.title = item.episodeTitle.value_or(QString()).isEmpty() ? item.word : *item.episodeTitle;
    episode.audioUrl = item.audioUrl.value_or(QString());
    episode.durationMs = item.episodeDurationMs;
    AppNav::EpisodePlayerOptions options;
    options.replaceStack = true;
    options.startAtMs = item.timestampMs;
    (void)AppNav::openEpisodePlayer(episode, item.showCoverUrl, item.showId.value_or(QString()),
                                    item.showTitle, options);
}

// The colour is read at paint time, so a repaint is enough to pick up a changed background.
void VocabDetailPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), settingsBackgroundColor());
}
