// The panel's windows are frameless tool windows that the window manager neither places nor
// focuses. X11 has no cloak: the panel stays mapped outside every screen and is moved into place
// once the page has drawn the entry (or after a short wait), so a previous entry never flashes.
// The web views come from the web-engine module, loaded the first time the panel is prepared.
#include "host/plugins/screen_lookup/screen_lookup_panel.h"

#include "host/plugins/screen_lookup/panel_messages.h"
#include "host/plugins/screen_lookup/panel_placement.h"
#include "services/dict/mdict/mdict_document.h"
#include "web_module/web_module.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <climits>
#include <cstdio>

namespace {

// How long a new lookup stays off screen waiting for the page's "rendered" answer before it is
// shown anyway.
constexpr int kRevealWaitMs = 250;
constexpr int kToastMs = 1500;
// A card page that has not said "ready" by then is taken as a missing web engine.
constexpr int kPageReadyWaitMs = 30000;
constexpr int kToastFontPx = 13;

// Colours the host paints itself when the appearance has none (or not as an integer).
const QColor kDefaultSurface(0xFF, 0xFF, 0xFF);
const QColor kDefaultSeparator(0xE5, 0xE5, 0xEA);
const QColor kDefaultText(0x1C, 0x1C, 0x1E);

constexpr Qt::WindowFlags kFloatingFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                           Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus;

// The points and rectangles the plug-in hands over are the X server's device pixels; the
// windows are placed in Qt's logical pixels.
QScreen *screenAtDevice(QPoint device)
{
    const auto screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        const qreal ratio = screen->devicePixelRatio();
        const QRect g = screen->geometry();
        const QRect native(QPointF(g.topLeft() * ratio).toPoint(), QSizeF(g.size() * ratio).toSize());
        if (native.contains(device))
            return screen;
    }
    return QGuiApplication::primaryScreen();
}

QPoint toLogical(QPoint device)
{
    QScreen *screen = screenAtDevice(device);
    // Without a screen there is no ratio to divide by, so the point is returned unchanged.
    if (!screen)
        return device;
    const qreal ratio = screen->devicePixelRatio();
    const QPoint origin = screen->geometry().topLeft();
    return origin + ((QPointF(device) - QPointF(origin) * ratio) / ratio).toPoint();
}

QRect toDevice(const QRect &logical)
{
    // The centre chooses the screen, so a rectangle that crosses two screens is converted with one
    // ratio.
    QScreen *screen = QGuiApplication::screenAt(logical.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
    const QPointF topLeft = QPointF(origin) * ratio + QPointF(logical.topLeft() - origin) * ratio;
    return QRect(topLeft.toPoint(), (QSizeF(logical.size()) * ratio).toSize());
}

QList<QRect> workAreas()
{
    // These areas are logical pixels, which is why the placement functions are called here with a
    // scale of 1.0.
    QList<QRect> areas;
    for (QScreen *screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    return areas;
}

// A place no screen shows: left of and above all of them.
QPoint offScreen(QSize size)
{
    // Uniting with a null rectangle yields the other one, so the first screen sets the start. If
    // the screens' top left is (0, 0), a 400 x 120 window goes to (-1400, -1120), well clear of
    // them even at its right and bottom edges.
    QRect all;
    for (QScreen *screen : QGuiApplication::screens())
        all |= screen->geometry();
    return all.topLeft() - QPoint(size.width() + 1000, size.height() + 1000);
}

// Falls back as soon as one level is missing or has the wrong type, so a partial appearance still
// gives a usable colour.
QColor appearanceColor(const nlohmann::json &appearance, const char *name, const QColor &fallback)
{
    if (!appearance.is_object())
        return fallback;
    const auto colors = appearance.find("colors");
    if (colors == appearance.end() || !colors->is_object())
        return fallback;
    const auto value = colors->find(name);
    if (value == colors->end() || !value->is_number_integer())
        return fallback;
    // Negative integers go through 64 unsigned bits and keep the low 32, so -1 and 0xFFFFFFFF both
    // give white.
    const auto argb =
        static_cast<quint32>(value->is_number_unsigned() ? value->get<std::uint64_t>()
                                                         : std::uint64_t(value->get<std::int64_t>()));
    // The alpha byte is not used: the host's surfaces are opaque.
    return QColor::fromRgb(argb & 0xFFFFFFu).toRgb();
}

QFont toastFont()
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(kToastFontPx);
    font.setWeight(QFont::DemiBold);
    return font;
}

QString jsonText(const nlohmann::json &value)
{
    // The replace handler swaps invalid UTF-8 for the replacement character; the default one would
    // throw on it.
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace

// The panel's pages live in the host's resources, which a static library must pull in itself.
static void initPanelResources()
{
    // The macro declares the resource's global init function, so this function has to stand
    // outside the unnamed namespace.
    Q_INIT_RESOURCE(host);
}

// The panel: the card view fills it, the content widget lies over the part the page reserves.
class LookupPanelWindow : public QWidget
{
public:
    LookupPanelWindow()
        : QWidget(nullptr, kFloatingFlags)
    {
        setObjectName(QStringLiteral("screenLookupPanel"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
        // The panel owns this widget as its parent. It starts hidden and is shown by layoutContent
        // once the page has asked for a view.
        content = new QWidget(this);
        content->setObjectName(QStringLiteral("screenLookupPanelContent"));
        content->hide();
    }
    // Null until startWebView sets it, so code that uses it has to check.
    QWidget *card = nullptr;
    QWidget *content = nullptr;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // A resize can arrive before the web view exists. The content widget is left alone here,
        // because its rectangle comes from the page.
        if (card)
            card->setGeometry(rect());
        QWidget::resizeEvent(event);
    }
};

// The one-line notice: a pill that clicks pass through.
class LookupToastWindow : public QWidget
{
public:
    LookupToastWindow()
        : QWidget(nullptr, kFloatingFlags | Qt::WindowTransparentForInput)
    {
        setObjectName(QStringLiteral("screenLookupToast"));
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    QString text;
    QColor surface = kDefaultSurface, separator = kDefaultSeparator, textColor = kDefaultText;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1-pixel outline on whole pixels and keeps it inside the
        // window.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = r.height() / 2;
        painter.setPen(QPen(separator, 1));
        painter.setBrush(surface);
        painter.drawRoundedRect(r, radius, radius);
        // This must be the font showToast measures with, or the text would not fit the window
        // sized for it.
        painter.setFont(toastFont());
        painter.setPen(textColor);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text);
    }
};

// The state behind the public class, tied together by two handshakes. Until the page says "ready",
// renders are not sent; the latest model is kept and posted then. After a new lookup the panel is
// cloaked, meaning sized but placed off screen, until the page confirms the awaited sequence
// number or the reveal timer fires. Page events, timers and the public methods all change these
// fields, so the early returns in the methods below are what make late or repeated calls harmless.
struct ScreenLookupPanel::Private
{
    // Both pointers are borrowed and are set in ScreenLookupPanel's constructor.
    ScreenLookupPanel *q = nullptr;
    Delegate *delegate = nullptr;
    // Cleared first thing in the destructor: callbacks still queued in the web views do nothing.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    std::unique_ptr<LookupPanelWindow> panel;
    std::unique_ptr<LookupToastWindow> toast;
    std::unique_ptr<LookupPanelWeb> web;
    QTimer revealTimer, toastTimer, readyTimer;

    // Set while the views are being created and the page loads, so a second lookup does not start
    // another.
    bool webViewStarting = false;
    // Nothing clears this again, so a failed engine is not retried during this object's life.
    bool webViewFailed = false;
    bool pageReady = false;
    nlohmann::json appearance = nlohmann::json::object();
    nlohmann::json model = nlohmann::json::object();
    // Remembers a reset asked for before the page was ready, so the first render sent still
    // carries it.
    bool pendingReset = false;
    // True from showLoading until hide, including the time the panel is still cloaked.
    bool visible = false;
    // The number of the last render sent; awaitedSeq is the lowest one whose confirmation may
    // reveal the panel.
    int renderSeq = 0;
    int awaitedSeq = 0;
    bool cloaked = false;
    QPoint anchor; // logical pixels
    bool placeAbove = false;
    // Survives from one lookup to the next, because showLoading has to choose a side before the
    // new entry's height is known.
    double contentHeight = 0;
    CardMessage::Mode contentMode = CardMessage::Mode::none;
    QString contentUrl;
    QRect contentRect;
    QRect target; // where the panel is (or goes once revealed), logical pixels

    void ensureWindows()
    {
        if (panel)
            return;
        panel = std::make_unique<LookupPanelWindow>();
        toast = std::make_unique<LookupToastWindow>();
        applyToastColors();
        revealTimer.setSingleShot(true);
        revealTimer.setInterval(kRevealWaitMs);
        // The window is the connection's context, so the connection ends with it.
        QObject::connect(&revealTimer, &QTimer::timeout, panel.get(), [this] { uncloak(); });
        toastTimer.setSingleShot(true);
        toastTimer.setInterval(kToastMs);
        QObject::connect(&toastTimer, &QTimer::timeout, toast.get(), [this] { toast->hide(); });
        readyTimer.setSingleShot(true);
        readyTimer.setInterval(kPageReadyWaitMs);
        QObject::connect(&readyTimer, &QTimer::timeout, panel.get(), [this] {
            if (!pageReady)
                fail(QStringLiteral("the panel page did not start"), true);
        });
        // Mapped from the start, out of sight until a lookup moves it onto a screen.
        const QSize size(qRound(PanelPlacement::kWidth), qRound(PanelPlacement::kMinHeight));
        panel->setGeometry(QRect(offScreen(size), size));
        panel->show();
    }

    void applyToastColors()
    {
        toast->surface = appearanceColor(appearance, "surface", kDefaultSurface);
        toast->separator = appearanceColor(appearance, "separator", kDefaultSeparator);
        toast->textColor = appearanceColor(appearance, "text", kDefaultText);
        toast->update();
    }

    // Pass true for hideWithNotice when the panel may already be showing an entry; hide does
    // nothing if it is not visible. The flags are set first, so the delegate sees the failure when
    // hide calls it.
    void fail(const QString &why, bool hideWithNotice)
    {
        std::fprintf(stderr, "Screen lookup web engine unavailable: %s\n", qPrintable(why));
        webViewStarting = false;
        webViewFailed = true;
        readyTimer.stop();
        if (hideWithNotice)
            q->hide(true);
    }

    void startWebView()
    {
        // The web test is needed besides webViewStarting, which goes back to false once the page
        // has loaded.
        if (webViewStarting || web || webViewFailed)
            return;
        QString error;
        const WebEngineModule *module = webEngineModule(&error);
        // A module can load and still report no version; that counts as a failure too.
        if (module && module->version().isEmpty())
            error = QStringLiteral("Qt WebEngine's helper process is missing");
        if (!module || module->version().isEmpty() || !module->createLookupPanelWeb) {
            fail(error.isEmpty() ? QStringLiteral("no panel views in the web module") : error, false);
            return;
        }
        webViewStarting = true;
        LookupPanelWeb::Events events;
        // Two checks cover two moments: the flag is false while the destructor runs, and the lock
        // fails once Private and its shared pointer are gone.
        const std::weak_ptr<bool> weakAlive = alive;
        const auto guarded = [weakAlive](auto fn) {
            return [weakAlive, fn](auto &&...args) {
                if (const auto a = weakAlive.lock(); a && *a)
                    fn(std::forward<decltype(args)>(args)...);
            };
        };
        events.cardMessage =
            guarded([this](const QString &text) { handleCardMessage(readCardMessage(text)); });
        events.cardLoaded = guarded([this](bool ok) {
            webViewStarting = false;
            // A load error after "ready" is ignored, since the page is already working.
            if (!ok && !pageReady)
                fail(QStringLiteral("the panel page did not load"), true);
        });
        events.mdictMessage = guarded([this](const QString &text) { handleMdictCall(text); });
        // Written out instead of using guarded, because a request must get an answer even after
        // the panel is gone; guarded would just drop it.
        events.mdictResource = [weakAlive, this](const QString &url, LookupPanelWeb::ResourceAnswer answer) {
            const auto a = weakAlive.lock();
            if (!a || !*a) {
                answer(std::nullopt);
                return;
            }
            loadResource(url, std::move(answer));
        };
        events.openExternal = guarded([this](const QString &url) {
            if (isLoadableWebAddress(url))
                delegate->openExternal(url);
        });
        web = module->createLookupPanelWeb(panel.get(), panel->content, std::move(events));
        panel->card = web->cardView();
        panel->card->setGeometry(panel->rect());
        panel->card->show();
        // The content widget was created before the card view, so it must be raised or the card
        // would cover it.
        panel->content->raise();
        web->setBackground(appearanceColor(appearance, "surface", kDefaultSurface));
        // Started only once the views exist; "ready" stops it, and a timeout counts as failure.
        readyTimer.start();
    }

    void loadResource(const QString &url, LookupPanelWeb::ResourceAnswer answer)
    {
        // The callback may run after this object is destroyed, so it captures copies of the flag
        // and the delegate pointer, not this.
        const std::shared_ptr<bool> flag = alive;
        Delegate *d = delegate;
        d->onPanelLoadResource(url, [flag, d, answer](std::optional<Resource> resource) {
            if (resource) {
                answer(LookupPanelWeb::Resource{resource->data, resource->mimeType});
                return;
            }
            // The web view is answered first; the delegate hears of the missing resource only if
            // the panel still exists.
            answer(std::nullopt);
            if (*flag)
                d->onPanelSend(QStringLiteral("mdict"), {{"event", "missing"}, {"value", true}});
        });
    }

    void handleMdictCall(const QString &text)
    {
        const auto call = readMdictCall(text);
        // "top" calls are dropped here; other kinds are passed on as an "mdict" event with their
        // value.
        if (!call || call->kind == u"top")
            return;
        delegate->onPanelSend(QStringLiteral("mdict"),
                              {{"event", call->kind.toStdString()}, {"value", call->value}});
    }

    void handleCardMessage(const CardMessage &message)
    {
        switch (message.type) {
        case CardMessage::Type::none:
            return;
        case CardMessage::Type::ready:
            // Must be set before posting, because postToCard drops messages until then. The
            // appearance goes ahead of the render so the entry is drawn with the right colours,
            // and a lookup begun while the page was loading is sent now.
            pageReady = true;
            webViewStarting = false;
            readyTimer.stop();
            postToCard({{"type", "appearance"}, {"data", appearance}});
            if (visible)
                postRender(true);
            return;
        case CardMessage::Type::send:
            if (!message.method.isEmpty())
                delegate->onPanelSend(message.method, message.args);
            return;
        case CardMessage::Type::rendered:
            // A late answer for an older render must not reveal the panel: with 6 awaited, 5 is
            // ignored, while 6 or 7 uncloaks it.
            if (cloaked && message.seq && *message.seq >= awaitedSeq)
                uncloak();
            return;
        case CardMessage::Type::height:
            if (message.height) {
                // A new height moves and resizes the panel but does not change the side chosen in
                // showLoading.
                contentHeight = *message.height;
                placePanel();
            }
            return;
        case CardMessage::Type::content:
            contentMode = message.mode;
            contentUrl = message.url;
            // Without a rectangle in the message, the previous one stays in use.
            if (message.rect)
                contentRect = *message.rect;
            applyContent();
            return;
        case CardMessage::Type::close:
            q->hide(true);
            return;
        }
    }

    void postToCard(const nlohmann::json &message)
    {
        if (pageReady && web)
            web->postToCard(jsonText(message));
    }

    void postRender(bool reset)
    {
        // Nothing is queued: the model is already stored, so only the newest one is sent once the
        // page is ready.
        if (!pageReady) {
            pendingReset = pendingReset || reset;
            return;
        }
        // Wraps to 1 because adding to INT_MAX would overflow; render predicts this number with
        // the same expression, so change both together.
        renderSeq = renderSeq == INT_MAX ? 1 : renderSeq + 1;
        postToCard(
            {{"type", "render"}, {"data", model}, {"reset", reset || pendingReset}, {"seq", renderSeq}});
        pendingReset = false;
    }

    void placePanel()
    {
        if (!panel || !visible)
            return;
        const QRect area = PanelPlacement::workAreaAt(anchor, workAreas());
        target = PanelPlacement::panelRect(anchor, contentHeight, placeAbove, 1.0, area);
        // While cloaked the window takes its final size but not its place, so the page lays itself
        // out at the width and height it will be shown with.
        if (cloaked)
            panel->setGeometry(QRect(offScreen(target.size()), target.size()));
        else
            panel->setGeometry(target);
        panel->raise();
        if (contentMode != CardMessage::Mode::none)
            layoutContent();
    }

    void layoutContent()
    {
        // The rectangle is relative to the panel, as the content widget is its child.
        panel->content->setGeometry(contentRect);
        panel->content->show();
        panel->content->raise();
    }

    void uncloak()
    {
        revealTimer.stop();
        // The timer and the page's answer can both lead here; the second call stops at this test,
        // so it does not move the panel again.
        if (!cloaked)
            return;
        cloaked = false;
        panel->setGeometry(target);
        panel->raise();
    }

    void hideContent()
    {
        // Either part can be missing, since showLoading comes here even when the web view could
        // not be started.
        if (panel)
            panel->content->hide();
        if (web)
            web->hideContent();
    }

    void applyContent()
    {
        if (!visible || !web)
            return;
        // The page only picks the mode; the document itself is read from the stored model. A model
        // without an "mdict" object hides the content instead of leaving the previous document up.
        if (contentMode == CardMessage::Mode::mdict) {
            const auto entry = model.is_object() ? model.find("mdict") : model.end();
            if (!model.is_object() || entry == model.end() || !entry->is_object()) {
                hideContent();
                return;
            }
            const auto text = [&entry](const char *key) {
                const auto it = entry->find(key);
                return it != entry->end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                             : QString();
            };
            layoutContent();
            web->showMdict(text("html"), text("baseUrl"), MdictDocument::origin() + u'/' + text("bundleId"));
        } else if (contentMode == CardMessage::Mode::web && isLoadableWebAddress(contentUrl)) {
            layoutContent();
            web->showWeb(contentUrl);
        } else {
            hideContent();
        }
    }
};

ScreenLookupPanel::ScreenLookupPanel(Delegate *delegate)
    : d(std::make_unique<Private>())
{
    // Only the resources are set up here; windows and web views wait for prepare or the first
    // lookup.
    initPanelResources();
    d->q = this;
    d->delegate = delegate;
}

ScreenLookupPanel::~ScreenLookupPanel()
{
    *d->alive = false;
    d->revealTimer.stop();
    d->toastTimer.stop();
    d->readyTimer.stop();
    // The web views go before the panel, because they were created inside its widgets.
    d->web.reset();
    d->toast.reset();
    d->panel.reset();
}

void ScreenLookupPanel::prepare()
{
    // The windows must come first, since the web views are created inside the panel. Both calls
    // return early when their work is done, so this can be repeated.
    d->ensureWindows();
    d->startWebView();
}

void ScreenLookupPanel::hide(bool notice)
{
    if (!d->visible)
        return;
    // Cleared before the delegate is called, so a nested hide returns at once and late height or
    // content messages have no effect.
    d->visible = false;
    d->revealTimer.stop();
    // The window is moved away instead of unmapped, ready for the next lookup.
    d->panel->move(offScreen(d->panel->size()));
    d->hideContent();
    d->contentMode = CardMessage::Mode::none;
    // The delegate hears that the panel is gone on each hide, and of a dismissal only when notice
    // is set.
    d->delegate->onPanelShown(false);
    if (notice)
        d->delegate->onPanelDismissed();
}

void ScreenLookupPanel::showLoading(const QString &word, QPoint point)
{
    d->ensureWindows();
    d->startWebView();
    d->toastTimer.stop();
    d->toast->hide();
    d->anchor = toLogical(point);
    d->model = {{"word", word.toStdString()},
                {"canGoBack", false},
                {"status", "loading"},
                {"links", nlohmann::json::array()}};
    d->contentMode = CardMessage::Mode::none;
    d->hideContent();
    // Uses the height left by the previous entry, and keeps the answer for the whole lookup.
    d->placeAbove = PanelPlacement::opensAbove(d->anchor, d->contentHeight, 1.0,
                                               PanelPlacement::workAreaAt(d->anchor, workAreas()));
    // A panel already on screen moves straight to the new point; only one coming from hiding is
    // cloaked first.
    const bool wasVisible = d->visible;
    d->visible = true;
    if (!wasVisible)
        d->cloaked = true;
    // Has to follow the visible and cloaked assignments, because placePanel returns when not
    // visible and uses cloaked to choose the position.
    d->placePanel();
    if (!wasVisible)
        d->delegate->onPanelShown(true);
    d->postRender(true);
    if (d->cloaked) {
        // The loading render itself never reveals the panel; the application's next one does.
        d->awaitedSeq = INT_MAX;
        // If no finished entry is confirmed within the wait, the timer shows the panel in its
        // loading state.
        d->revealTimer.start();
    }
}

void ScreenLookupPanel::showToast(const QString &text, QPoint point)
{
    // The panel and the toast are not shown together; an empty text therefore just dismisses the
    // panel.
    hide(true);
    d->ensureWindows();
    if (text.isEmpty())
        return;
    LookupToastWindow &toast = *d->toast;
    toast.text = text;
    const QFontMetrics metrics(toastFont());
    const QPoint at = toLogical(point);
    const QRect rect = PanelPlacement::toastRect(at, QSize(metrics.horizontalAdvance(text), metrics.height()),
                                                 1.0, PanelPlacement::workAreaAt(at, workAreas()));
    QPainterPath pill;
    // The window has no translucent background, so the corners outside the pill are cut away with
    // a mask.
    pill.addRoundedRect(QRectF(0, 0, rect.width() + 1, rect.height() + 1), rect.height() / 2.0,
                        rect.height() / 2.0);
    toast.setGeometry(rect);
    toast.setMask(QRegion(pill.toFillPolygon().toPolygon()));
    toast.show();
    toast.raise();
    toast.update();
    // Starting a running timer restarts it, so a second toast gets its full time.
    d->toastTimer.start();
}

void ScreenLookupPanel::render(const nlohmann::json &viewModel)
{
    // A result that arrives after the panel was hidden is dropped.
    if (!d->visible)
        return;
    d->model = viewModel;
    const auto status = viewModel.is_object() ? viewModel.find("status") : viewModel.end();
    const bool loading = viewModel.is_object() && status != viewModel.end() && status->is_string() &&
                         status->get<std::string>() == "loading";
    // Set before postRender, which raises renderSeq to this same number: after render 5 the panel
    // waits for 6. If the page is not ready the number is not used up, and the render sent on
    // "ready" takes it. A model still loading leaves the wait unchanged.
    if (d->cloaked && !loading)
        d->awaitedSeq = d->renderSeq == INT_MAX ? 1 : d->renderSeq + 1;
    d->postRender(false);
}

void ScreenLookupPanel::setAppearance(const nlohmann::json &appearance)
{
    // Stored even when the page cannot take it yet; the "ready" handler sends the stored copy.
    d->appearance = appearance;
    d->postToCard({{"type", "appearance"}, {"data", appearance}});
    if (d->web)
        d->web->setBackground(appearanceColor(appearance, "surface", kDefaultSurface));
    if (d->toast)
        d->applyToastColors();
}

bool ScreenLookupPanel::containsPoint(QPoint point) const
{
    // Tests the target, not the window's position, so the place a cloaked panel is about to take
    // counts as well.
    return d->visible && d->panel && toDevice(d->target).contains(point);
}

bool ScreenLookupPanel::isWebViewMissing() const
{
    // Also true when the module loaded but its page failed to load or did not become ready in
    // time.
    return d->webViewFailed;
}

QList<QRect> ScreenLookupPanel::visibleScreenRects() const
{
    QList<QRect> rects;
    // A cloaked panel covers nothing on screen, so it is left out. The rectangles are device
    // pixels, the units captureAroundPoint takes for its masks.
    if (d->visible && !d->cloaked)
        rects << toDevice(d->target);
    if (d->toast && d->toast->isVisible())
        rects << toDevice(d->toast->geometry());
    return rects;
}
