/*
 * Builds a scrolling settings page from the dictionary services and writes the learner's choices
 * back to them. The constructor lays out the fixed frame once: a back bar, section titles, two row
 * groups and, where a screen lookup controller exists, its section. Observers on the services then
 * queue a rebuild that replaces the rows of both groups, while download progress changes a single
 * subtitle. A tap calls a setter on a service, and the changed observable leads to new rows drawn
 * from the new value. Once the offline database is ready, its row sits inside a sliding row that
 * can delete it.
 */
#include "features/settings/local_dict_page.h"

#include "app/localization/translator.h"
#include "features/clipboard_lookup/clipboard_lookup_service.h"
#include "features/screen_lookup/screen_lookup_controller.h"
#include "features/screen_lookup/screen_lookup_settings_section.h"
#include "features/settings/mdict_section.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "services/dict/dictionary_settings_service.h"
#include "services/dict/local_dict_service.h"
#include "services/dict/mdict/mdict_service.h"
#include "services/language/language_settings_service.h"
#include "widgets/app_snackbar.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/settings_rows.h"
#include "widgets/shared_controls.h"
#include "widgets/view_theme.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr int kSectionGap = 22;

// The round download button of the ECDICT row.
class DownloadButton : public QAbstractButton
{
public:
    explicit DownloadButton(QWidget *parent = nullptr)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("dictionary-ecdict-download"));
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint when the pointer enters or leaves. The disc in paintEvent depends on
        // underMouse(), so without this it could lag behind the pointer.
        setAttribute(Qt::WA_Hover);
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Colours are read at each paint, so a theme change needs a repaint and nothing else.
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Hover, keyboard focus and press share one disc, so keyboard users also see where they
        // are. A press raises its opacity from 0.10 to 0.18.
        if (underMouse() || hasFocus() || isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(withOpacity(t.scheme.primary, isDown() ? 0.18 : 0.10));
            p.drawEllipse(QRectF(rect()));
        }
        Glyphs::paint(p, SettingsGlyph::downloadCircle, QRectF(4, 4, 24, 24), t.scheme.primary);
    }
};

// A row that slides from its trailing edge to reveal one destructive action over a share of its
// width. Dragging past half the action's width (or a click on the revealed action) runs it.
class SlideToDeleteRow : public QWidget
{
public:
    // Takes the row over: it becomes a child of this widget and its mouse events pass through
    // eventFilter() first, so the row needs no knowledge of sliding. extent is the action's share
    // of the width: 0.24 of a 400 px wide row gives a 96 px action.
    SlideToDeleteRow(QWidget *row, double extent, std::function<void()> onDelete, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_row(row)
        , m_extent(extent)
        , m_onDelete(std::move(onDelete))
    {
        setObjectName(QStringLiteral("dictionary-ecdict-slide"));
        m_row->setParent(this);
        m_row->installEventFilter(this);
        m_anim = new QVariantAnimation(this);
        m_anim->setDuration(160);
        // Animation and dragging both write m_offset and then call layoutRow(), so painting and
        // hit testing work from one position.
        connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_offset = v.toDouble();
            layoutRow();
        });
        followTheme(this);
    }
    // This widget places the row by hand and has no layout, so it must pass on the row's own
    // hints; otherwise the group would get no height for it.
    QSize sizeHint() const override { return m_row->sizeHint(); }
    QSize minimumSizeHint() const override { return m_row->minimumSizeHint(); }
    double offset() const { return m_offset; }
    double actionWidth() const { return width() * m_extent; }
    // Where the action rests when fully open, flush with the trailing edge: x from 304 to 400 for
    // a width of 400 and an action of 96.
    QRectF actionRect() const { return QRectF(width() - actionWidth(), 0, actionWidth(), height()); }

protected:
    void resizeEvent(QResizeEvent *) override { layoutRow(); }
    void paintEvent(QPaintEvent *) override
    {
        // The offset runs from -actionWidth() to 0. At 0 the row covers the whole widget, so there
        // is nothing to draw behind it.
        if (m_offset >= 0)
            return;
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box(width() + m_offset, 0, -m_offset, height());
        // Inside the group's rounded card.
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), SettingsGroup::kRadius, SettingsGroup::kRadius);
        p.setClipPath(card);
        p.fillRect(box, t.scheme.errorContainer);
        const QColor fg = t.scheme.onErrorContainer;
        const QString label = trKey(QStringLiteral("common.delete"));
        QFont f = font();
        f.setWeight(QFont::DemiBold);
        p.setFont(f);
        // The label travels with the row's edge instead of being uncovered in place. At width 400
        // and offset -48 the shift is 96 - 48 = 48, so the label's box starts at 304 + 48 = 352,
        // just where the row ends.
        const QRectF inner = actionRect().translated(actionWidth() + m_offset, 0);
        Glyphs::paint(p, SettingsGlyph::trash,
                      QRectF(inner.center().x() - 10, inner.center().y() - 20, 20, 20), fg);
        p.setPen(fg);
        p.drawText(QRectF(inner.left(), inner.center().y() + 2, inner.width(), 20),
                   Qt::AlignHCenter | Qt::AlignTop, label);
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        // A press on the revealed action.
        if (m_offset < 0 && e->position().x() >= width() + m_offset) {
            settle(0);
            if (m_onDelete)
                m_onDelete();
        }
    }
    // Tells a tap from a drag. The press and movements below 6 px are passed on to the row; after
    // that the moves and the release are swallowed, so a drag does not end as a click on the row.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_row)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto *me = static_cast<QMouseEvent *>(event);
            // Global coordinates, because the row moves under the pointer during a drag and a
            // local x would shift with it.
            m_pressX = me->globalPosition().x();
            // A drag may begin on an open row or in the middle of an animation, so the movement is
            // added to the offset at the press.
            m_startOffset = m_offset;
            m_dragging = false;
            return false;
        }
        case QEvent::MouseMove: {
            auto *me = static_cast<QMouseEvent *>(event);
            if (!(me->buttons() & Qt::LeftButton))
                return false;
            const double dx = me->globalPosition().x() - m_pressX;
            // Once past 6 px the gesture stays a drag, even if the pointer returns to where it
            // began.
            if (!m_dragging && std::abs(dx) < 6)
                return false;
            m_dragging = true;
            // A settle animation still running would keep writing m_offset against the pointer.
            m_anim->stop();
            // The row goes no further than closed on one side and the action's width on the other.
            // From 0 with a 96 px action, a dx of -150 gives -96 and a dx of 30 gives 0.
            m_offset = std::clamp(m_startOffset + dx, -actionWidth(), 0.0);
            layoutRow();
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (!m_dragging) {
                if (m_offset < 0) {
                    // A tap on the slid row closes it instead of tapping the row.
                    settle(0);
                    return true;
                }
                return false;
            }
            m_dragging = false;
            // Letting go snaps to one end and deletes nothing: with a 96 px action, -60 opens to
            // -96, while -48 and -30 close. Deleting takes a press on the opened strip.
            settle(m_offset < -actionWidth() / 2 ? -actionWidth() : 0);
            // Keep the row from seeing a click at the end of a drag.
            static_cast<QAbstractButton *>(m_row)->setDown(false);
            return true;
        default:
            return false;
        }
    }

private:
    // Starts from the present offset, so a close that interrupts an opening carries on from where
    // the row is instead of jumping.
    void settle(double target)
    {
        m_anim->stop();
        m_anim->setStartValue(m_offset);
        m_anim->setEndValue(target);
        m_anim->start();
    }
    void layoutRow()
    {
        // The row is shifted at full width, not shrunk, so its content does not reflow while it
        // slides. update() then repaints the strip it leaves free.
        m_row->setGeometry(int(std::round(m_offset)), 0, width(), height());
        update();
    }

    QWidget *m_row;
    double m_extent;
    std::function<void()> m_onDelete;
    QVariantAnimation *m_anim;
    double m_offset = 0;
    double m_startOffset = 0;
    double m_pressX = 0;
    bool m_dragging = false;
};

} // namespace

// The first two services are required, so canBuild() must hold before a page is made. The other
// two may be null, and code that uses them checks for that.
LocalDictPage::LocalDictPage(QWidget *parent)
    : QWidget(parent)
    , m_local(&qk::Registry::instance().find<LocalDictService>())
    , m_settings(&qk::Registry::instance().find<DictionarySettingsService>())
    , m_language(qk::Registry::instance().tryFind<LanguageSettingsService>())
    , m_mdict(qk::Registry::instance().tryFind<MdictService>())
{
    setObjectName(QStringLiteral("local-dict-page"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_back = new PageBackBar(nullptr, trKey(QStringLiteral("localDict.title")), true, this);
    connect(m_back, &PageBackBar::backRequested, this, [this] {
        // The nearest Navigator is looked up at the press, since the page gets its place in the
        // widget tree after this constructor starts.
        for (QWidget *w = parentWidget(); w; w = w->parentWidget())
            if (auto *nav = qobject_cast<qk::Navigator *>(w)) {
                nav->maybePop();
                return;
            }
    });
    layout->addWidget(m_back);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("local-dict-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget;
    m_column = new QVBoxLayout(body);
    m_column->setContentsMargins(20, 16, 20, shellContentBottomInset(this));
    m_column->setSpacing(0);
    m_column->addWidget(sectionTitle(QStringLiteral("localDict.source.title")));
    m_sourceGroup = new SettingsGroup({}, body);
    m_sourceGroup->setObjectName(QStringLiteral("local-dict-sources"));
    m_column->addWidget(m_sourceGroup);
    m_column->addSpacing(kSectionGap);
    m_column->addWidget(sectionTitle(QStringLiteral("localDict.configuration.title")));
    m_configGroup = new SettingsGroup({}, body);
    m_configGroup->setObjectName(QStringLiteral("local-dict-configuration"));
    m_column->addWidget(m_configGroup);
    // Checked once, unlike the rows made in rebuild(): a controller that appears later gets no
    // section on this page.
    if (auto *lookup = ScreenLookupController::to()) {
        m_column->addSpacing(kSectionGap);
        m_column->addWidget(sectionTitle(QStringLiteral("screenLookup.title")));
        m_column->addWidget(new ScreenLookupSettingsSection(lookup, body));
    }
    m_column->addStretch(1);
    auto *centred = new AdaptiveContentWidth(body);
    m_scroll->setWidget(centred);
    // The page's own background shows through; a style sheet here would take over the scroll bar's
    // drawing and leave its strip unpainted.
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    centred->setAutoFillBackground(false);
    layout->addWidget(m_scroll, 1);

    // Structure changes rebuild the groups (once per turn of the event loop); progress only moves the
    // ECDICT row's subtitle.
    auto queue = [this] {
        // The flag folds a burst of changes into one rebuild; deleting the database, for instance,
        // can change both status and source. The delay also lets a row's own handler return before
        // rebuild() replaces that row. With the page as the timer's context, a pending call is
        // dropped if the page goes first.
        if (m_rebuildQueued)
            return;
        m_rebuildQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_rebuildQueued = false;
            rebuild();
        });
    };
    m_workers << qk::ever(m_settings->source, this, queue) << qk::ever(m_settings->mdictId, this, queue)
              << qk::ever(m_settings->ecdictEnhanced, this, queue)
              << qk::ever(m_settings->autoPronounce, this, queue)
              << qk::ever(m_settings->clipboardLookup, this, queue)
              << qk::ever(m_settings->accent, this, queue) << qk::ever(m_local->status, this, queue)
              << qk::ever(m_local->progress, this, [this] { updateEcdictSubtitle(); });
    if (m_language)
        m_workers << qk::ever(m_language->nativeLang, this, queue);
    if (m_mdict)
        m_workers << qk::ever(m_mdict->bundles, this, queue) << qk::ever(m_mdict->importing, this, queue);
    // Rows slid open close when the page scrolls.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { SlidableRow::closeAllIn(m_scroll); });
    rebuild();
    restyle();
    followTheme(this, [this] { restyle(); });
}

bool LocalDictPage::canBuild()
{
    auto &registry = qk::Registry::instance();
    return registry.isRegistered<LocalDictService>() && registry.isRegistered<DictionarySettingsService>();
}

// The observers capture this page while the services they watch live outside it, so they are
// cancelled before the page is gone.
LocalDictPage::~LocalDictPage()
{
    for (auto &w : m_workers)
        w.cancel();
}

// The key is stored on the label so that changeEvent() can translate it again, and the entry in
// m_titles lets restyle() recolour it. The label has no parent until the caller adds it to the
// column.
QLabel *LocalDictPage::sectionTitle(const QString &key)
{
    auto *label = new QLabel(trKey(key));
    label->setProperty("translationKey", key);
    label->setTextFormat(Qt::PlainText);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 1.05);
    f.setWeight(QFont::Bold);
    label->setFont(f);
    label->setContentsMargins(4, 0, 4, 8);
    m_titles << label;
    return label;
}

void LocalDictPage::restyle()
{
    const ViewTheme t = ViewTheme::current();
    for (QLabel *label : std::as_const(m_titles)) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, t.onSurfaceVariant());
        label->setPalette(pal);
    }
    update();
}

void LocalDictPage::changeEvent(QEvent *e)
{
    // Texts are fixed when a widget is made, so the titles are translated again from their stored
    // keys and the rows are built afresh. This rebuild runs at once, not through the queue.
    if (e->type() == QEvent::LanguageChange) {
        m_back->setTitle(trKey(QStringLiteral("localDict.title")));
        for (QLabel *label : std::as_const(m_titles))
            label->setText(trKey(label->property("translationKey").toString()));
        rebuild();
    }
    QWidget::changeEvent(e);
}

void LocalDictPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), settingsBackgroundColor());
}

void LocalDictPage::updateEcdictSubtitle()
{
    // Progress can arrive while there is no ECDICT row, either because the learner's language has
    // none or because the row was destroyed.
    if (!m_ecdictTile)
        return;
    std::optional<QString> subtitle;
    switch (m_local->status.value()) {
    case LocalDictStatus::ready:
        subtitle = trKey(QStringLiteral("localDict.ecdict.offlineReady"));
        break;
    case LocalDictStatus::downloading:
        // Progress is a fraction: 0.426 becomes lround(42.6) and is shown as 43% after the
        // translated phase.
        subtitle = QStringLiteral("%1 %2%")
                       .arg(trKey(QStringLiteral("localDict.status.downloading")))
                       .arg(std::lround(m_local->progress.value() * 100));
        break;
    case LocalDictStatus::notDownloaded:
        break;
    }
    m_ecdictTile->setSubtitle(subtitle);
}

// Returns what goes into the group: the bare tile, or the tile inside a SlideToDeleteRow when
// there is a file to delete. selected is fixed at build time, which holds because a change of
// source builds the row again.
QWidget *LocalDictPage::buildEcdictRow(bool selected)
{
    auto *tile = new SettingsTile(SettingsGlyph::book, trKey(QStringLiteral("localDict.name.plain")));
    tile->setObjectName(QStringLiteral("dictionary-ecdict"));
    // Must be set before updateEcdictSubtitle() is called below, as that writes to this tile.
    m_ecdictTile = tile;
    auto *trailing = new QWidget;
    auto *row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    if (m_local->status.value() == LocalDictStatus::notDownloaded) {
        auto *download = new DownloadButton(trailing);
        download->setToolTip(trKey(QStringLiteral("localDict.ecdict.desc")));
        download->setAccessibleName(trKey(QStringLiteral("localDict.downloadAndUse")));
        connect(download, &QAbstractButton::clicked, this, [this] { downloadAndUse(); });
        row->addWidget(download);
    }
    auto *check = new SettingsCheckmark(selected, trailing);
    check->setObjectName(QStringLiteral("dictionary-ecdict-check"));
    row->addWidget(check);
    tile->setTrailing(trailing);
    tile->setCheckable(false);
    tile->setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    QPointer<LocalDictPage> self(this);
    // A tap on the dictionary in use does nothing. Otherwise the file's state at the moment of the
    // tap decides, so a learner without the download gets the online source.
    tile->setOnTap([self, selected] {
        if (!self || selected)
            return;
        self->m_settings->setSource(self->m_local->isReady() ? DictSource::ecdictOffline
                                                             : DictSource::ecdictOnline);
    });
    updateEcdictSubtitle();
    if (m_local->status.value() != LocalDictStatus::ready)
        return tile;
    return new SlideToDeleteRow(tile, kSlideExtent, [self] {
        if (!self)
            return;
        // The offline source has no database after this, so an ECDICT choice moves to its online
        // form. A learner using another source, such as an MDict dictionary, keeps it.
        self->m_local->remove();
        if (isEcdictSource(self->m_settings->source.value()))
            self->m_settings->setSource(DictSource::ecdictOnline);
    });
}

void LocalDictPage::rebuild()
{
    // Without a language service the learner counts as a Chinese speaker and gets the ECDICT and
    // enhanced rows. Another native language gets the LLM row in place of ECDICT and no enhanced
    // row.
    const bool chinese =
        !m_language || m_language->nativeLang.value() == QLatin1String(LanguageSettingsService::kZhHans);
    const DictSource source = m_settings->source.value();
    // Cleared first, so that it stays null when no ECDICT row is made this time.
    m_ecdictTile = nullptr;

    QList<QWidget *> sources;
    if (chinese) {
        sources << buildEcdictRow(isEcdictSource(source));
    } else {
        auto *llm = new SettingsTile(SettingsGlyph::sparkles, trKey(QStringLiteral("localDict.online.name")));
        llm->setObjectName(QStringLiteral("dictionary-llm"));
        llm->setTrailing(new SettingsCheckmark(source == DictSource::llm));
        llm->setOnTap([this] { m_settings->setSource(DictSource::llm); });
        sources << llm;
    }
    std::optional<MdictBundle> oxford;
    if (m_mdict) {
        const bool busy = m_mdict->importing.value();
        // The stored id counts only while the source is mdict, as it may outlast a switch to
        // another source. An empty optional equals no bundle id, so then no dictionary is ticked.
        const std::optional<QString> selectedId =
            source == DictSource::mdict ? m_settings->mdictId.value() : std::nullopt;
        for (const MdictBundle &bundle : m_mdict->bundles.value()) {
            const bool selected = selectedId == bundle.id;
            sources << new MdictSourceTile(*m_mdict, bundle, selected, busy);
            // Kept for the definition language row below, which therefore appears only for the
            // dictionary in use.
            if (selected && bundle.oxford)
                oxford = bundle;
        }
        // Made on the first rebuild and reused; the pointer turns null if the tile is destroyed,
        // and then a new one is made.
        if (!m_importTile)
            m_importTile = new MdictImportTile(*m_mdict);
        sources << m_importTile.data();
    }
    m_sourceGroup->setRows(sources);

    QList<QWidget *> config;
    // The callbacks below capture the service itself, so they do not reach through the page.
    DictionarySettingsService *settings = m_settings;
    if (chinese) {
        auto *enhanced = makeSettingsSwitchTile(
            SettingsGlyph::wandAndStars, trKey(QStringLiteral("localDict.name")),
            settings->ecdictEnhanced.value(), [settings](bool on) { settings->setEcdictEnhanced(on); });
        enhanced->setObjectName(QStringLiteral("dictionary-enhanced"));
        config << enhanced;
    }
    auto *autoPronounce = makeSettingsSwitchTile(
        SettingsGlyph::speaker, trKey(QStringLiteral("localDict.autoPronounce")),
        settings->autoPronounce.value(), [settings](bool on) { settings->setAutoPronounce(on); });
    autoPronounce->setObjectName(QStringLiteral("dictionary-auto-pronounce"));
    config << autoPronounce;
    auto accentKey = [](PronunciationAccent a) -> QString {
        return QStringLiteral("localDict.accent.") + Accent::name(a);
    };
    auto *accent = new SettingsTile(SettingsGlyph::flag, trKey(QStringLiteral("localDict.accent.title")));
    accent->setObjectName(QStringLiteral("dictionary-accent"));
    accent->setTrailing(new SettingsTrailingLabel(trKey(accentKey(settings->accent.value()))));
    QPointer<SettingsTile> accentRow(accent);
    accent->setOnTap([settings, accentRow, accentKey] {
        if (!accentRow)
            return;
        // The list is made when the sheet opens, so the tick shows the accent of that moment.
        QList<SettingsOption<PronunciationAccent>> options;
        for (PronunciationAccent a : {PronunciationAccent::american, PronunciationAccent::british})
            options.append({trKey(accentKey(a)), settings->accent.value() == a, a});
        const qk::Future<std::optional<PronunciationAccent>> picked = showSettingsOptionSheet(
            accentRow.data(), options, trKey(QStringLiteral("localDict.accent.title")));
        // The row may be replaced while the sheet is open, so this holds the service and not the
        // row. An error or an empty result leaves the accent as it was.
        picked.onFinished([picked, settings] {
            if (!picked.hasError() && picked.result())
                settings->setAccent(*picked.result());
        });
    });
    config << accent;
    if (oxford)
        config << new MdictDefinitionLanguageTile(*m_mdict, *oxford, m_mdict->importing.value());
    // Asked at each rebuild, so the switch shows only where the clipboard service exists.
    if (ClipboardLookupService::to()) {
        auto *clipboard = makeSettingsSwitchTile(
            SettingsGlyph::clipboard, trKey(QStringLiteral("localDict.clipboardLookup")),
            settings->clipboardLookup.value(), [settings](bool on) { settings->setClipboardLookup(on); });
        clipboard->setObjectName(QStringLiteral("dictionary-clipboard-lookup"));
        config << clipboard;
    }
    m_configGroup->setRows(config);
    // The column is placed by hand inside the scroll area: rows added or removed here must reach the
    // scroll area, or it keeps the old height and squeezes the rows.
    m_column->activate();
    if (QWidget *content = m_scroll->widget())
        content->updateGeometry();
}

void LocalDictPage::downloadAndUse()
{
    // Set before the download starts, so ECDICT is the chosen source at once and stays so if the
    // download fails.
    m_settings->setSource(DictSource::ecdictOnline);
    const qk::Future<bool> done = m_local->download();
    QPointer<LocalDictPage> self(this);
    DictionarySettingsService *settings = m_settings;
    // The service is captured apart from the page, so leaving the page during the download does
    // not stop the switch to the offline source.
    done.onFinished([done, self, settings] {
        const bool ok = !done.hasError() && done.result();
        if (ok) {
            // The learner may have picked another dictionary in the meantime, and the finished
            // download must not override that choice.
            if (isEcdictSource(settings->source.value()))
                settings->setSource(DictSource::ecdictOffline);
            return;
        }
        // Only a page still on screen tells the user.
        if (self && self->isVisible())
            showAppSnackbar(self, trKey(QStringLiteral("localDict.downloadFailed")));
    });
}
