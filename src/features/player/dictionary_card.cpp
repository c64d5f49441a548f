/*
 * Builds the dictionary card for one lookup and paints its surface, either floating or as a sheet.
 * Nearly everything shown is derived from the controller's observable state: a change queues
 * rebuild(), which makes a fresh header, optional download banner and body and swaps them into the
 * scroll area. Button clicks go back to the controller, whose changes then arrive through the same
 * queue. Actions that leave the card bracket the visit with begin and end calls on the controller,
 * and close or hide the overlay route in between. Callbacks that may finish late hold guarded
 * pointers, because widgets are replaced often.
 */
#include "features/player/dictionary_card.h"

#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "dict_reader/mdict_models.h"
#include "features/player/dictionary_card_controls.h"
#include "features/player/dictionary_card_rules.h"
#include "features/player/dictionary_controller.h"
#include "features/player/meadow_thumb.h"
#include "platform/registry.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/local_dict_service.h"
#include "services/dict/meadow_media.h"
#include "services/minor_mode/minor_mode_service.h"
#include "web_module/web_module.h"
#include "widgets/app_snackbar.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/overlay_route.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

using namespace dict_card;

namespace {

// Taken off the card's right margin and given back inside the scrolled content, so text keeps its
// distance from the edge: on the floating card 26 - 10 outside plus 10 inside is still 26.
constexpr int kScrollGutter = 10;

} // namespace

// A null controller is accepted: nothing is listened to and rebuild() returns early, so the card
// stays an empty surface. An empty onExplain leaves out the explain button.
DictionaryCard::DictionaryCard(DictionaryController *controller, bool floating, bool allowAddVocab,
                               DictionaryExplain onExplain, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
    , m_floating(floating)
    , m_allowAddVocab(allowAddVocab)
    , m_onExplain(std::move(onExplain))
{
    if (floating)
        setObjectName(QStringLiteral("dictionary-floating-card"));
    else
        setObjectName(QStringLiteral("dictionary-sheet"));
    // The widget is larger than the surface paintEvent() draws, so the rounded corners and the
    // strip around them have to let what lies behind show through.
    setAttribute(Qt::WA_TranslucentBackground);
    auto *outer = new QVBoxLayout(this);
    // On the sheet the 25 px keep the content below the grabber, which paintEvent() draws from y =
    // 16 to y = 21. Changing the grabber's size or place means changing this sum too.
    const int top = floating ? 14 : 5 + 10 + 10;
    // The floating card's margins include the room its shadow is painted in.
    if (floating)
        outer->setContentsMargins(26, top + 6, 26 - kScrollGutter, 14 + 10);
    else
        outer->setContentsMargins(18, top, 18 - kScrollGutter, 18);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("dictionary-card-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, which is what makes labels and chips wrap; with the
    // horizontal bar switched off, anything wider would be cut.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->viewport()->installEventFilter(this);
    outer->addWidget(m_scroll);

    // One lookup can change several of these values in a row; the flag folds them into a single
    // rebuild on the next turn of the event loop. The delay also matters for clicks: a button
    // whose click changes the controller is itself deleted by rebuild(), and must not be deleted
    // while its signal is still being delivered.
    auto queue = [this] {
        if (m_rebuildQueued)
            return;
        m_rebuildQueued = true;
        QTimer::singleShot(0, this, [this] { rebuild(); });
    };
    if (m_controller) {
        m_controller->entry.listen(this, queue);
        m_controller->loading.listen(this, queue);
        m_controller->error.listen(this, queue);
        m_controller->word.listen(this, queue);
        m_controller->showDownloadPrompt.listen(this, queue);
        m_controller->backStack.listen(this, queue);
        m_controller->savedWords.listen(this, queue);
        m_controller->savedWordsLoaded.listen(this, queue);
        m_controller->adding.listen(this, queue);
        // The accent decides which pronunciation buildHeader() puts first, so a change in the
        // settings has to redraw an open card.
        if (auto *settings = qk::Registry::instance().tryFind<DictionarySettingsService>())
            settings->accent.listen(this, queue);
        if (auto *minor = qk::Registry::instance().require<MinorModeService>())
            minor->isEnabled.listen(this, queue);
    }
    followTheme(this, [this] { rebuild(); });
    rebuild();
}

// Gives the height at which the whole content fits without scrolling. For a floating card 400 px
// wide the margins are 26 and 16, so the content is measured at 358 px, and the 20 px above and 24
// px below are added to the result. Before the first content exists the result is just the
// margins.
int DictionaryCard::preferredHeight(int width) const
{
    const QMargins m = layout()->contentsMargins();
    const int inner = std::max(1, width - m.left() - m.right());
    QWidget *content = m_scroll->widget();
    int h = 0;
    // Wrapped text gets taller as the width shrinks, so the plain size hint would be wrong for it;
    // the hint serves only layouts whose height does not depend on width.
    if (content && content->layout())
        h = content->layout()->hasHeightForWidth() ? content->layout()->totalHeightForWidth(inner)
                                                   : content->layout()->totalSizeHint().height();
    return h + m.top() + m.bottom();
}

// Ends the overlay route that holds the card, with the action as an int or an invalid QVariant
// when there is none. Outside a route it does nothing.
void DictionaryCard::closeWith(std::optional<DictionaryAction> action)
{
    if (OverlayRoute *route = OverlayRoute::of(this))
        route->pop(action ? QVariant(int(*action)) : QVariant());
}

// Replaces the entire content instead of updating it in place, so no pointer to a header, banner
// or body widget may be kept across a call. The dictionary page view is the exception, as
// buildMdictEntry() hands it out again.
void DictionaryCard::rebuild()
{
    // Cleared before the early return and before any building, so that a change arriving from here
    // on can queue the next rebuild.
    m_rebuildQueued = false;
    if (!m_controller)
        return;
    // Read before the old content goes and set again at the end, so that a small change such as a
    // saved word does not throw the reader back to the top. The scroll bar limits the value if the
    // new content is shorter.
    const int scrollY = m_scroll->verticalScrollBar()->value();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("dict-card-content"));
    content->setAutoFillBackground(false);
    auto *v = new QVBoxLayout(content);
    // The scroll bar is drawn over the viewport's right edge: the content keeps clear of it.
    v->setContentsMargins(0, 0, kScrollGutter, 0);
    v->setSpacing(0);
    const std::optional<DictEntry> &entry = m_controller->entry.value();
    // While no entry is there, as during loading or after an error, the looked-up word stands in;
    // with neither, the headword is empty.
    const QString headword = entry ? entry->word : m_controller->word.value().value_or(QString());
    v->addWidget(buildHeader(headword));
    v->addSpacing(14);
    if (m_controller->showDownloadPrompt.value())
        v->addWidget(buildDownloadBanner());
    if (QWidget *body = buildBody())
        v->addWidget(body);
    // Takes up the spare height when the viewport is taller than the content, so that the header
    // and body stay at the top instead of spreading out.
    v->addStretch(1);
    // The scroll area deletes its previous widget here. A reused dictionary page survives because
    // adding it to the new layout above has already moved it to the new parent; setting the
    // content before adding the body would destroy it.
    m_scroll->setWidget(content);
    // The scroll area fills its widget with the window colour; the card's surface shows instead.
    content->setAutoFillBackground(false);
    m_content = content;
    m_scroll->verticalScrollBar()->setValue(scrollY);
    // The new content may need another height, so the route has to lay the card out again.
    if (OverlayRoute *route = OverlayRoute::of(this))
        route->relayout();
}

// Builds the action row, then the base form and the phonetic lines when there is an entry. The
// widgets are made without a parent and get one when they are added to a layout that belongs to
// the header.
QWidget *DictionaryCard::buildHeader(const QString &headword)
{
    const ViewTheme t = ViewTheme::current();
    DictionaryController *c = m_controller;
    const std::optional<DictEntry> &entry = c->entry.value();
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("dict-header"));
    auto *v = new QVBoxLayout(header);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);

    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    if (c->canGoBack()) {
        auto *back = new CardButton(CardButton::Kind::icon, CardGlyph::back, {});
        back->setObjectName(QStringLiteral("dict-back"));
        back->setToolTip(uiText("dict.back"));
        back->setGlyphColor(t.tokens.textPrimary);
        connect(back, &QAbstractButton::clicked, this, [c = QPointer(c)] {
            if (c)
                c->goBack();
        });
        row->addWidget(back);
    }
    auto *word = textLabel(headword, t.tokens.textPrimary, 1.6, QFont::ExtraBold);
    word->setObjectName(QStringLiteral("dict-headword"));
    word->setWordWrap(false);
    word->setMinimumWidth(0);
    // The horizontal size hint is ignored, so a long headword gives way and is cut while the
    // buttons beside it keep their full width.
    word->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(word, 1);
    row->addSpacing(8);

    // The actions, in their fixed order.
    if (m_allowAddVocab) {
        const bool saved = entry && c->isSaved(entry->word);
        // Stays off until the saved words are loaded, since before that a word that is already
        // saved could look new. It is also off during a running add, which keeps a second click
        // from starting another one.
        const bool enabled = entry && c->savedWordsLoaded.value() && !saved && !c->adding.value();
        auto *add = new CardButton(CardButton::Kind::icon, saved ? CardGlyph::check : CardGlyph::plus, {});
        add->setObjectName(QStringLiteral("dict-add-vocab"));
        add->setToolTip(saved ? uiText("dict.inVocab") : uiText("dict.addVocab"));
        add->setBusy(c->adding.value());
        add->setEnabled(enabled);
        connect(add, &QAbstractButton::clicked, this, [this] { addWord(); });
        row->addWidget(add);
    }
    if (m_onExplain) {
        row->addSpacing(4);
        auto *ex = new CardButton(CardButton::Kind::icon, CardGlyph::sparkles, {});
        ex->setObjectName(QStringLiteral("dict-explain"));
        ex->setGlyphSize(19);
        ex->setToolTip(uiText("explain.action"));
        connect(ex, &QAbstractButton::clicked, this, [this] { explain(); });
        row->addWidget(ex);
    }
    // Minor mode hides the outside dictionaries.
    auto *minor = qk::Registry::instance().require<MinorModeService>();
    // If the service is absent the outside dictionaries are shown, the same as with minor mode
    // switched off.
    if (!minor || !minor->isEnabled.value()) {
        struct Outside
        {
            CardGlyph glyph;
            const char *key;
            QString tooltip;
            QString url;
        };
        const Outside outside[] = {
            {CardGlyph::iciba, "dict-iciba", QStringLiteral("金山词霸"), icibaUrl(headword)},
            {CardGlyph::youdao, "dict-youdao", QStringLiteral("有道"), youdaoUrl(headword)},
        };
        for (const Outside &o : outside) {
            row->addSpacing(4);
            auto *b = new CardButton(CardButton::Kind::icon, o.glyph, {});
            b->setObjectName(QString::fromLatin1(o.key));
            b->setToolTip(o.tooltip);
            b->setEnabled(!headword.trimmed().isEmpty());
            // The address is copied into the handler because the array is local to this call. It
            // belongs to the headword at build time; a new word brings a rebuild and with it new
            // buttons.
            connect(b, &QAbstractButton::clicked, this, [this, url = o.url] { openOutside(url); });
            row->addWidget(b);
        }
    }
    row->addSpacing(4);
    auto *gear = new CardButton(CardButton::Kind::icon, CardGlyph::gear, {});
    gear->setObjectName(QStringLiteral("dict-settings"));
    gear->setGlyphSize(19);
    gear->setGlyphColor(t.tokens.textPrimary);
    gear->setToolTip(uiText("localDict.title"));
    connect(gear, &QAbstractButton::clicked, this, [this] { openSettings(); });
    row->addWidget(gear);
    v->addLayout(row);

    if (!entry)
        return header;
    // The base form has two places: here for other sources, and among the inflections in
    // buildEntry() for ECDICT entries. Both use this same test, so change them together or the
    // form appears twice or not at all.
    const bool ecdict =
        entry->source == DictSource::ecdictOffline || entry->source == DictSource::ecdictOnline;
    if (!ecdict && entry->hasBaseForm()) {
        auto *base = new FlowRow(6, 4);
        base->add(textLabel(uiText("dict.baseForm"), t.tokens.textSecondary, 0.85));
        const QString form = entry->baseForm->trimmed();
        auto *chip = new CardButton(CardButton::Kind::chipEmphasised, std::nullopt, form);
        connect(chip, &QAbstractButton::clicked, this, [c = QPointer(c), form] {
            if (c)
                c->lookupWord(form);
        });
        base->add(chip);
        v->addWidget(base);
    }

    // Makes a speaker button. An invalid colour falls back to the accent colour, an empty key
    // leaves the object name unset, and an empty accent is passed on as such, leaving the choice
    // to speak(). The theme is captured by reference, so this helper must not outlive the method.
    auto speakButton = [this, &t](std::optional<PronunciationAccent> accent, QColor color, QString key) {
        auto *b = new CardButton(CardButton::Kind::speak, CardGlyph::speaker, {});
        b->setGlyphColor(color.isValid() ? color : t.tokens.accent);
        if (!key.isEmpty())
            b->setObjectName(key);
        connect(b, &QAbstractButton::clicked, this, [c = QPointer(m_controller.data()), accent] {
            if (c)
                (void)c->speak(accent);
        });
        return b;
    };

    // A plain ECDICT entry gets its line even without any phonetic text, so that the speaker
    // button and the tags are still there.
    if (!entry->phonetics.isEmpty() || ecdict) {
        if (entry->isPlainEcdict()) {
            auto *line = new FlowRow(6, 4);
            line->setObjectName(QStringLiteral("dict-phonetics"));
            const QString ph = entry->primaryPhonetic().value_or(QString()).trimmed();
            if (!ph.isEmpty())
                line->add(textLabel(phoneticInSlashes(ph), t.tokens.textSecondary));
            line->add(speakButton(std::nullopt, {}, QStringLiteral("dict-speak")));
            QStringList tags;
            for (const QString &tag : entry->tags)
                tags << AppTranslator::instance().lookup(QStringLiteral("dict.tag.") + tag);
            // The rating becomes a run of stars: 3 gives "★★★". Zero or a missing value adds no
            // tag, and so no separator either.
            if (entry->collins && *entry->collins > 0)
                tags << QString(int(*entry->collins), QChar(0x2605));
            if (entry->oxford)
                tags << uiText("dict.tag.oxford");
            for (const QString &tag : tags) {
                line->add(textLabel(QStringLiteral("|"), t.tokens.textTertiary, 0.85));
                line->add(textLabel(tag, t.tokens.textSecondary, 0.85, QFont::Bold));
            }
            v->addWidget(line);
        } else {
            // Decides only the order of the two accents, not whether they are shown. American is
            // used when the settings service is absent.
            const PronunciationAccent stored = [] {
                auto *s = qk::Registry::instance().tryFind<DictionarySettingsService>();
                return s ? s->accent.value() : PronunciationAccent::american;
            }();
            bool first = true;
            for (const DictPhonetic &rec : entry->phonetics) {
                struct Part
                {
                    QString label;
                    QString value;
                    PronunciationAccent accent;
                };
                QList<Part> parts;
                // Collects the accents that have text, so blank ones leave no label behind. With
                // British stored and both values present, the list is UK, then US; with only a US
                // value it has one part, whatever is stored.
                auto add = [&](PronunciationAccent a) {
                    const std::optional<QString> &val = a == PronunciationAccent::american ? rec.us : rec.uk;
                    if (val && !val->trimmed().isEmpty())
                        parts.append({a == PronunciationAccent::american ? uiText("dict.phonetic.us")
                                                                         : uiText("dict.phonetic.uk"),
                                      val->trimmed(), a});
                };
                add(stored);
                add(stored == PronunciationAccent::american ? PronunciationAccent::british
                                                            : PronunciationAccent::american);
                // Skipped without clearing the flag below, so the speaker buttons go to the first
                // record that is really shown, even if it is not the first in the list.
                if (parts.isEmpty())
                    continue;
                auto *line = new FlowRow(6, 2);
                if (rec.label && !rec.label->trimmed().isEmpty())
                    line->add(textLabel(rec.label->trimmed(), t.tokens.textSecondary, 0.85, QFont::Bold));
                for (const Part &part : parts) {
                    line->add(textLabel(part.label, t.tokens.textSecondary, 0.85));
                    line->add(textLabel(phoneticInSlashes(part.value), t.tokens.textSecondary));
                    if (!first)
                        continue;
                    // With both accents on the line each gets its own button, told apart by colour
                    // and name. A lone value gets one neutral button without a fixed accent.
                    if (parts.size() == 2) {
                        const bool british = part.accent == PronunciationAccent::british;
                        line->add(speakButton(part.accent, british ? t.tokens.info : t.tokens.accent,
                                              british ? QStringLiteral("dict-speak-british")
                                                      : QStringLiteral("dict-speak-american")));
                    } else {
                        line->add(speakButton(std::nullopt, {}, QStringLiteral("dict-speak")));
                    }
                }
                if (first && entry->meadowId && entry->cefr && !entry->cefr->isEmpty()) {
                    line->add(textLabel(QStringLiteral("|"), t.tokens.textTertiary, 0.85));
                    line->add(textLabel(*entry->cefr, t.tokens.textSecondary, 0.85, QFont::Bold));
                }
                first = false;
                v->addWidget(line);
            }
        }
    }
    // An entry from an MDict dictionary that has no audio of its own, or no MDict data at all,
    // gets a speaker button on a separate row.
    if (entry->source == DictSource::mdict && (!entry->mdictEntry || !entry->mdictEntry->hasAudio))
        v->addWidget(speakButton(std::nullopt, {}, QStringLiteral("dict-speak")), 0, Qt::AlignLeft);
    return header;
}

// Shows one state at a time, in this order: loading, error, entry. A new lookup therefore hides an
// older error or entry that is still set. Null means there is nothing to show, and rebuild() then
// adds no body.
QWidget *DictionaryCard::buildBody()
{
    DictionaryController *c = m_controller;
    if (c->loading.value()) {
        auto *spinner = new QWidget;
        spinner->setObjectName(QStringLiteral("dict-loading"));
        spinner->setFixedHeight(96);
        // A turning arc, driven by a timer that lives with the widget.
        auto *angle = new QVariantAnimation(spinner);
        angle->setStartValue(0);
        angle->setEndValue(360);
        angle->setDuration(900);
        angle->setLoopCount(-1);
        angle->start();
        class Arc : public QWidget
        {
        public:
            explicit Arc(QVariantAnimation *a)
                : m_a(a)
            {
                setFixedSize(28, 28);
            }
            void paintEvent(QPaintEvent *) override
            {
                QPainter p(this);
                p.setRenderHint(QPainter::Antialiasing);
                p.setPen(QPen(ViewTheme::current().tokens.accent, 3, Qt::SolidLine, Qt::RoundCap));
                // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus
                // sign makes the arc turn clockwise: at 90 it starts at -1440 and spans 4320,
                // three quarters of the circle. The 2 px inset leaves room for half of the 3 px
                // pen.
                p.drawArc(QRectF(2, 2, 24, 24), -m_a->currentValue().toInt() * 16, 270 * 16);
            }
            QVariantAnimation *m_a;
        };
        auto *arc = new Arc(angle);
        connect(angle, &QVariantAnimation::valueChanged, arc, [arc] { arc->update(); });
        auto *l = new QVBoxLayout(spinner);
        l->addWidget(arc, 0, Qt::AlignCenter);
        return spinner;
    }
    if (c->error.value())
        return buildErrorBlock();
    const std::optional<DictEntry> &entry = c->entry.value();
    if (!entry)
        return nullptr;
    if (entry->mdictEntry)
        return buildMdictEntry(*entry);
    return buildEntry();
}

QWidget *DictionaryCard::buildMdictEntry(const DictEntry &entry)
{
    // One view per dictionary and looked-up word, kept across the card's rebuilds so its page is
    // not loaded again; another entry makes a new one.
    const QString key =
        entry.mdictEntry->bundle.directory + u':' + m_controller->word.value().value_or(entry.word);
    if (m_mdictView && m_mdictKey == key)
        return m_mdictView;
    // Deleting the old view also takes it out of the outgoing content, which is still on screen at
    // this point, so the scroll area does not delete it a second time.
    delete m_mdictView;
    m_mdictKey = key;
    // A new page starts unscrolled; without the reset the last page's position would count until
    // the new view first reports its own.
    m_webAtTop = true;
    if (const WebEngineModule *module = webEngineModule()) {
        // The view reports its scrolling through a plain callback, not a connection that ends with
        // the card, so the card's existence is checked on each report.
        QPointer<DictionaryCard> self(this);
        m_mdictView = module->createMdictEntryView(
            *entry.mdictEntry, m_controller,
            [self](bool atTop) {
                if (self)
                    self->m_webAtTop = atTop;
            },
            nullptr);
        return m_mdictView;
    }
    // Without the web engine the entry's headword stands for its page.
    auto *l = textLabel(entry.mdictEntry->headword.isEmpty() ? entry.word : entry.mdictEntry->headword,
                        ViewTheme::current().tokens.textPrimary);
    l->setObjectName(QStringLiteral("dict-mdict-fallback"));
    m_mdictView = l;
    return l;
}

// Needs an error to be set, which buildBody() has checked. Every kind shown here picks a message
// and one button: settings when the local dictionary is absent, an online lookup when it lacks the
// word, and a retry for the rest. A new kind has to create a button too, since it is used
// unconditionally below the switch.
QWidget *DictionaryCard::buildErrorBlock()
{
    const ViewTheme t = ViewTheme::current();
    DictionaryController *c = m_controller;
    const DictErrorKind kind = *c->error.value();
    CardGlyph icon = CardGlyph::alertCircle;
    const char *message = "dict.error.generic";
    CardButton *button = nullptr;
    std::function<void()> action;
    QPointer<DictionaryController> cp(c);
    switch (kind) {
    case DictErrorKind::localNotDownloaded:
        icon = CardGlyph::downloadCircle;
        message = "dict.localNotDownloaded";
        button = new CardButton(CardButton::Kind::filled, CardGlyph::gear, uiText("localDict.title"));
        action = [this] { openSettings(); };
        break;
    case DictErrorKind::localMiss:
        icon = CardGlyph::magnifier;
        message = "dict.localMiss";
        button = new CardButton(CardButton::Kind::filled, CardGlyph::globe, uiText("dict.switchOnline"));
        action = [cp] {
            if (cp)
                cp->lookupWithLlm();
        };
        break;
    case DictErrorKind::rateLimited:
    case DictErrorKind::unavailable:
    case DictErrorKind::generic:
        message = kind == DictErrorKind::rateLimited   ? "dict.error.rateLimited"
                  : kind == DictErrorKind::unavailable ? "dict.error.unavailable"
                                                       : "dict.error.generic";
        button = new CardButton(CardButton::Kind::text, CardGlyph::refresh, uiText("common.retry"));
        action = [cp] {
            if (cp)
                cp->retry();
        };
        break;
    }
    button->setObjectName(QStringLiteral("dict-error-action"));
    connect(button, &QAbstractButton::clicked, this, action);
    class Icon : public QWidget
    {
    public:
        explicit Icon(CardGlyph g)
            : m_g(g)
        {
            setFixedSize(30, 30);
        }
        void paintEvent(QPaintEvent *) override
        {
            QPainter p(this);
            Glyphs::paint(p, m_g, QRectF(rect()), ViewTheme::current().tokens.textSecondary);
        }
        CardGlyph m_g;
    };
    auto *text = textLabel(uiText(message), t.tokens.textPrimary);
    text->setAlignment(Qt::AlignCenter);
    text->setObjectName(QStringLiteral("dict-error-message"));
    auto *block = column(12, {new Icon(icon), button}, Qt::AlignHCenter);
    // The message takes the card's full width so that it wraps there: a centred item would get
    // only its one-line width and cut the text.
    static_cast<QVBoxLayout *>(block->layout())->insertWidget(1, text);
    block->setObjectName(QStringLiteral("dict-error"));
    block->layout()->setContentsMargins(0, 16, 0, 16);
    return block;
}

// Offers the ECDICT download above the body. Closing it only clears the controller's flag; the
// rebuild that follows removes the banner.
QWidget *DictionaryCard::buildDownloadBanner()
{
    const ViewTheme t = ViewTheme::current();
    auto *banner = new QWidget;
    banner->setObjectName(QStringLiteral("dict-download-prompt"));
    auto *v = new QVBoxLayout(banner);
    v->setContentsMargins(0, 0, 0, 12);
    auto *row = new QHBoxLayout;
    row->addWidget(textLabel(uiText("dict.downloadPrompt"), t.tokens.textPrimary, 0.92), 1);
    auto *close = new CardButton(CardButton::Kind::icon, CardGlyph::cross, {});
    close->setObjectName(QStringLiteral("dict-download-prompt-close"));
    close->setGlyphSize(14);
    close->setGlyphColor(t.tokens.textSecondary);
    close->setToolTip(uiText("common.close"));
    QPointer<DictionaryController> c(m_controller.data());
    connect(close, &QAbstractButton::clicked, this, [c] {
        if (c)
            c->showDownloadPrompt.set(false);
    });
    row->addWidget(close, 0, Qt::AlignTop);
    v->addLayout(row);
    auto *download =
        new CardButton(CardButton::Kind::text, CardGlyph::download, uiText("localDict.downloadAndUse"));
    download->setObjectName(QStringLiteral("dict-download-prompt-download"));
    // The download can outlast the banner, which any rebuild replaces. The message is tied to this
    // banner, so it is dropped once the banner is gone.
    QPointer<QWidget> alive(banner);
    connect(download, &QAbstractButton::clicked, this, [c, alive] {
        if (!c)
            return;
        c->downloadEcdict().onFinished([alive] {
            if (!alive)
                return;
            auto *local = qk::Registry::instance().tryFind<LocalDictService>();
            // Success is read from the service's status, not from the finished call: anything but
            // ready at this point counts as a failed download.
            if (local && local->status.value() != LocalDictStatus::ready)
                showAppSnackbar(alive, uiText("localDict.downloadFailed"));
        });
    });
    v->addWidget(download, 0, Qt::AlignLeft);
    // Counted as offered once it has been on screen for a frame.
    if (!m_promptMarked) {
        m_promptMarked = true;
        QTimer::singleShot(0, this, [this, c] {
            if (c && c->showDownloadPrompt.value())
                c->markDownloadPromptShown();
        });
    }
    return banner;
}

// Builds the body for an entry without a dictionary page; buildBody() makes sure there is one. The
// sections follow in a fixed order, and those without data are left out together with their
// titles. The entry is only borrowed from the controller, so click handlers copy the words and
// examples they need.
QWidget *DictionaryCard::buildEntry()
{
    const ViewTheme t = ViewTheme::current();
    DictionaryController *c = m_controller;
    const DictEntry &e = *c->entry.value();
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("dict-entry"));
    auto *v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    QPointer<DictionaryController> cp(c);
    // The click looks up the word itself, even when a separate label is given, as for the base
    // form and the inflections.
    auto chip = [this, cp](const QString &word, bool emphasised, const QString &label = {}) {
        auto *b = new CardButton(emphasised ? CardButton::Kind::chipEmphasised : CardButton::Kind::chip,
                                 std::nullopt, word);
        if (!label.isEmpty())
            b->setLabel(label);
        connect(b, &QAbstractButton::clicked, this, [cp, word] {
            if (cp)
                cp->lookupWord(word);
        });
        return b;
    };

    // Definitions, with the Word Meadow illustration at their top right when there is one.
    if (e.senses.isEmpty()) {
        v->addWidget(textLabel(uiText("dict.noDefinition"), t.tokens.textSecondary));
    } else {
        auto *senses = new QWidget;
        senses->setObjectName(QStringLiteral("dict-senses"));
        auto *sv = new QVBoxLayout(senses);
        sv->setContentsMargins(0, 0, 0, 0);
        sv->setSpacing(0);
        // The list is put into its place first and filled afterwards. With a picture it shares a
        // row and takes all the width the picture leaves; without one it has the full width.
        if (const std::optional<QString> thumb = MeadowMedia::thumbUrl(e.meadowId, e.media)) {
            auto *row = new QHBoxLayout;
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(0);
            row->addWidget(senses, 1);
            row->addSpacing(12);
            auto *picture = new MeadowThumb(*thumb);
            // A picture that fails takes its room away: the card fits its content again.
            connect(picture, &MeadowThumb::settled, this, [this] {
                if (OverlayRoute *route = OverlayRoute::of(this))
                    route->relayout();
            });
            row->addWidget(picture, 0, Qt::AlignTop);
            v->addLayout(row);
        } else {
            v->addWidget(senses);
        }
        for (const DictSense &s : e.senses) {
            auto *row = new QHBoxLayout;
            row->setContentsMargins(0, 4, 0, 4);
            row->setSpacing(8);
            if (!s.partOfSpeech.isEmpty()) {
                auto *pos = textLabel(s.partOfSpeech, t.tokens.textSecondary, 0.8, QFont::Bold);
                pos->setWordWrap(false);
                pos->setContentsMargins(6, 1, 6, 1);
                // The colour is written with its alpha part, in the #AARRGGBB form; the shorter
                // form would drop the 7 % opacity and give a solid block behind the text.
                pos->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 6px; }")
                                       .arg(withOpacity(t.tokens.textPrimary, 0.07).name(QColor::HexArgb)));
                row->addWidget(pos, 0, Qt::AlignTop);
            }
            QList<QWidget *> parts{textLabel(s.definition, t.tokens.textPrimary, 1.0, QFont::DemiBold)};
            if (s.definitionEn && !s.definitionEn->isEmpty())
                parts << textLabel(*s.definitionEn, t.tokens.textSecondary, 0.9);
            if (s.example && !s.example->isEmpty())
                parts << textLabel(*s.example, t.tokens.textSecondary, 0.9, QFont::Normal, true);
            if (s.exampleTranslation && !s.exampleTranslation->isEmpty())
                parts << textLabel(*s.exampleTranslation, t.tokens.textSecondary, 0.9);
            row->addWidget(column(2, parts), 1);
            sv->addLayout(row);
        }
    }

    // Adds the title and the content directly to the entry's layout, so the order of the calls
    // below is the order on screen.
    auto section = [&](const char *titleKey, QWidget *content) {
        v->addSpacing(12);
        v->addWidget(textLabel(uiText(titleKey), t.tokens.textSecondary, 0.9, QFont::ExtraBold));
        v->addSpacing(6);
        v->addWidget(content);
    };
    auto chips = [&](const QStringList &words) {
        auto *flow = new FlowRow(6, 6);
        for (const QString &word : words)
            flow->add(chip(word, false));
        return flow;
    };
    auto note = [&](const QString &text) { return textLabel(text, t.tokens.textSecondary, 0.9); };

    if (!e.examples.isEmpty()) {
        QList<QWidget *> rows;
        for (const DictExample &ex : e.examples) {
            auto *row = new QWidget;
            auto *h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 8);
            h->setSpacing(8);
            QList<QWidget *> texts{textLabel(ex.text, t.tokens.textPrimary)};
            if (ex.translation && !ex.translation->isEmpty())
                texts << textLabel(*ex.translation, t.tokens.textSecondary, 0.9);
            h->addWidget(column(2, texts), 1);
            auto *speak = new CardButton(CardButton::Kind::speak, CardGlyph::speaker, {});
            speak->setAccessibleName(uiText("dict.speakExample"));
            speak->setObjectName(QStringLiteral("dict-speak-example"));
            connect(speak, &QAbstractButton::clicked, this, [cp, ex] {
                if (cp)
                    (void)cp->speakExample(ex);
            });
            h->addWidget(speak, 0, Qt::AlignTop);
            rows << row;
        }
        section("dict.examples", column(0, rows));
    }
    if (e.tip)
        section("dict.tip", note(*e.tip));
    if (e.note)
        section("dict.note", note(*e.note));
    if (e.etymology)
        section("dict.etymology", note(*e.etymology));
    const bool ecdict = e.source == DictSource::ecdictOffline || e.source == DictSource::ecdictOnline;
    // The section appears for a base form alone as well as for inflections. The base form comes
    // first and is emphasised; for other sources it is already in the header.
    if ((ecdict && e.hasBaseForm()) || !e.inflections.isEmpty()) {
        auto *flow = new FlowRow(6, 6);
        if (ecdict && e.hasBaseForm())
            flow->add(chip(e.baseForm->trimmed(), true, uiText("dict.baseForm")));
        for (const DictInflection &inf : e.inflections)
            flow->add(
                chip(inf.word, false, inf.label ? AppTranslator::instance().lookup(*inf.label) : QString()));
        section("dict.inflections", flow);
    }
    if (!e.wordFamily.isEmpty())
        section("dict.wordFamily", chips(e.wordFamily));
    if (!e.synonyms.isEmpty())
        section("dict.synonyms", chips(e.synonyms));
    if (!e.antonyms.isEmpty())
        section("dict.antonyms", chips(e.antonyms));
    if (!e.phrases.isEmpty()) {
        QList<QWidget *> rows;
        for (const DictPhrase &ph : e.phrases) {
            auto *row = new QWidget;
            auto *h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 6);
            h->setSpacing(8);
            h->addWidget(chip(ph.phrase, true), 0, Qt::AlignTop);
            if (ph.meaning && !ph.meaning->isEmpty()) {
                auto *m = note(*ph.meaning);
                m->setContentsMargins(0, 3, 0, 0);
                h->addWidget(m, 1);
            } else {
                // Without a meaning the stretch takes the free width, so the chip stays at its own
                // size on the left.
                h->addStretch(1);
            }
            rows << row;
        }
        section("dict.phrases", column(0, rows));
    }
    if (e.meadowId) {
        v->addSpacing(14);
        auto *attribution =
            textLabel(uiText("dict.meadowAttribution"), withOpacity(t.tokens.textSecondary, 0.75), 0.8);
        attribution->setObjectName(QStringLiteral("dict-meadow-attribution"));
        v->addWidget(attribution);
    }
    return w;
}

// Starts the save and returns at once. The handler holds a copy of the future so that it can read
// the outcome later, when the card may already be gone.
void DictionaryCard::addWord()
{
    if (!m_controller)
        return;
    QPointer<DictionaryCard> self(this);
    qk::Future<VocabAddOutcome> done = m_controller->addCurrentWord();
    done.onFinished([self, done] {
        // The saved-word set turns the plus into the checkmark; only a failure speaks.
        const bool failed = done.hasError() || done.result() == VocabAddOutcome::failed;
        if (failed && self)
            showAppSnackbar(self, uiText("dict.saveFailed"));
    });
}

// The order matters: the controller is told before the card closes, the card closes before the
// explanation opens, and the controller is told again once that has finished.
void DictionaryCard::explain()
{
    DictionaryController *c = m_controller;
    if (!c || !m_onExplain)
        return;
    c->beginExternalLookup();
    // Copied before closing, because the route may take the card and its members with it; from
    // there on only locals are used.
    DictionaryExplain run = m_onExplain;
    closeWith(std::nullopt);
    QPointer<DictionaryController> cp(c);
    run().onFinished([cp] {
        if (cp)
            cp->endExternalLookup();
    });
}

// Follows the same begin, close, open, end order as explain(), with a web view in place of the
// explanation.
void DictionaryCard::openOutside(const QString &address)
{
    DictionaryController *c = m_controller;
    if (!c)
        return;
    c->beginExternalLookup();
    closeWith(std::nullopt);
    QPointer<DictionaryController> cp(c);
    AppNav::openWebView(QString(), address).onFinished([cp] {
        if (cp)
            cp->endExternalLookup();
    });
}

// Has two ways out. In a wide layout with a shell pane the card closes and passes the settings
// action on as the route's result; this method then neither opens the page nor calls
// endSettings(). Otherwise it opens the page itself and brings the card back afterwards.
void DictionaryCard::openSettings()
{
    DictionaryController *c = m_controller;
    if (!c)
        return;
    c->beginSettings();
    if (AdaptiveLayoutContext::isWideLayout(this) && AppNav::shellPaneContext()) {
        closeWith(DictionaryAction::settings);
        return;
    }
    // The settings page covers the card; the card waits hidden below it.
    QPointer<OverlayRoute> route(OverlayRoute::of(this));
    if (route)
        route->hide();
    QPointer<DictionaryController> cp(c);
    AppNav::openDictionarySettings().onFinished([cp, route] {
        if (cp)
            cp->endSettings();
        if (route)
            route->show(), route->raise();
    });
}

// Draws the shadow and the surface by hand. The insets used here pair with the layout margins set
// in the constructor.
void DictionaryCard::paintEvent(QPaintEvent *)
{
    const ViewTheme t = ViewTheme::current();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor shadow =
        withOpacity(t.scheme.shadow.isValid() ? t.scheme.shadow : t.tokens.textPrimary, 0.18);
    if (m_floating) {
        // Leaves 8 px at the sides, 6 above and 10 below for the shadow: a 400 by 300 widget gets
        // a surface of 384 by 284. Taken from the layout margins, this leaves 18 px of padding on
        // the left and 14 above and below.
        const QRectF r = QRectF(rect()).adjusted(8, 6, -8, -10);
        paintSoftShadow(p, r, 22, shadow, QPointF(0, 4), 8);
        p.setPen(Qt::NoPen);
        p.setBrush(t.tokens.surface);
        p.drawRoundedRect(r, 22, 22);
        return;
    }
    const QRectF r = QRectF(rect()).adjusted(0, 6, 0, 0);
    // The shape reaches 40 px below the widget, more than the 28 px corner radius, so its lower
    // corners fall outside and the sheet meets the bottom edge square. Only the top corners look
    // rounded.
    paintSoftShadow(p, r.adjusted(0, 0, 0, 40), 28, shadow, QPointF(0, -2), 6);
    QPainterPath path;
    path.addRoundedRect(r.adjusted(0, 0, 0, 40), 28, 28);
    p.setPen(Qt::NoPen);
    p.setBrush(t.tokens.surface);
    p.setClipRect(r);
    p.drawPath(path);
    p.setClipping(false);
    QRectF grabber(0, 0, 36, 5);
    // The surface starts at y = 6, so the centre is at 18.5 and the 5 px bar covers 16 to 21, just
    // above the content's start at 25.
    grabber.moveCenter(QPointF(r.center().x(), r.top() + 10 + 2.5));
    p.setBrush(t.tokens.separator);
    p.drawRoundedRect(grabber, 2.5, 2.5);
}
