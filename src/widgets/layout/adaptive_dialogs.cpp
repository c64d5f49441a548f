/*
 * Shows dialogs, sheets and popovers over a window and returns a future with the answer. Each show
 * function finds the host window, creates an OverlayRoute, lets the builder make the content for
 * that route, wraps it in an OverlayCard and presents it with a function that computes the card's
 * rectangle. Wide or compact form is chosen once, on opening. The route has to exist before the
 * content, because the content closes itself through it. AdaptiveModalFrame gives a page a similar
 * card without a route, choosing its form again on each layout.
 */
#include "widgets/layout/adaptive_dialogs.h"

#include "app/localization/translator.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/layout/modal_placement.h"
#include "widgets/overlay_host.h"
#include "widgets/overlay_route.h"
#include "widgets/snackbar_pane_scope.h"
#include "widgets/view_theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

// Used for both the modal frame's card and the shadow painted under it, whose corners have to
// match.
constexpr double kModalCardRadius = 28;

// A rounded card that clips its one child to its corners. Only the chosen corners are rounded.
class OverlayCard : public QWidget
{
public:
    // Takes over the child by becoming its parent. An invalid background colour stands for the
    // theme's surface, looked up on each paint.
    OverlayCard(QWidget *child, QColor background, double radius, bool roundBottom, const QString &key,
                QWidget *parent = nullptr)
        : QWidget(parent)
        , m_child(child)
        , m_background(std::move(background))
        , m_radius(radius)
        , m_roundBottom(roundBottom)
    {
        setObjectName(key);
        setAttribute(Qt::WA_StyledBackground, false);
        if (m_child)
            m_child->setParent(this);
    }

    QSize sizeHint() const override { return m_child ? m_child->sizeHint() : QSize(); }
    bool hasHeightForWidth() const override { return m_child && m_child->hasHeightForWidth(); }
    int heightForWidth(int w) const override { return m_child ? m_child->heightForWidth(w) : 0; }
    // The height the content wants at a width.
    int contentHeightFor(int w) const
    {
        if (!m_child)
            return 0;
        // A negative answer means the child has no height for this width, and the size hint is
        // used instead.
        const int h = m_child->hasHeightForWidth() ? m_child->heightForWidth(w) : -1;
        return h >= 0 ? h : m_child->sizeHint().height();
    }
    int contentWidth() const { return m_child ? m_child->sizeHint().width() : 0; }

    // Drag to close (bottom sheets); nothing when not set.
    std::function<void()> onDraggedDown;

    double radius() const { return m_radius; }

protected:
    QPainterPath shape() const { return shapeIn(rect()); }
    QPainterPath shapeIn(const QRectF &r) const
    {
        QPainterPath path;
        if (m_roundBottom) {
            path.addRoundedRect(r, m_radius, m_radius);
        } else {
            // The rounded box is made one radius taller than r and then cut back to it, so the
            // lower curves fall outside and the bottom corners stay square. With a height of 300
            // and a radius of 20 it reaches 320, and its curves start just at the cut.
            path.addRoundedRect(r.adjusted(0, 0, 0, m_radius), m_radius, m_radius);
            path = path.intersected([&] {
                QPainterPath clip;
                clip.addRect(r);
                return clip;
            }());
        }
        return path;
    }
    void resizeEvent(QResizeEvent *) override
    {
        if (m_child)
            m_child->setGeometry(rect());
        // The child covers the whole card and would paint over the round corners, so the card is
        // masked to its shape. The mask belongs to one size and has to be rebuilt here on each
        // resize.
        setMask(QRegion(shape().toFillPolygon().toPolygon()));
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ViewTheme t = ViewTheme::current();
        p.fillPath(shape(), m_background.isValid() ? m_background : t.tokens.surface);
        // The theme's hairline keeps the card apart from a backdrop of the same colour.
        p.setPen(QPen(t.outlineVariantOr(t.tokens.separator), 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel inwards puts the one-pixel line on whole pixels. For a sheet the lower edge
        // is moved below the widget instead, so no line shows where it meets the window's bottom.
        p.drawPath(shapeIn(QRectF(rect()).adjusted(0.5, 0.5, -0.5, m_roundBottom ? -0.5 : 1)));
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        m_pressY = e->position().y();
        // Accepting keeps the press from travelling on to the parent, and makes the card receive
        // the matching release. Only presses that the child leaves unhandled arrive here.
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        e->accept();
        // The drag is judged on release only and must pass a third of the height, but at least 48:
        // a sheet 300 high needs more than 100, one 120 high more than 48.
        if (onDraggedDown && e->position().y() - m_pressY > std::max(48.0, height() / 3.0))
            onDraggedDown();
    }

private:
    QWidget *m_child;
    QColor m_background;
    double m_radius;
    bool m_roundBottom;
    double m_pressY = 0;
};

// May return null, so each caller checks the result before it creates a route.
QWidget *routeHost(QWidget *context)
{
    return OverlayHost::windowFor(context);
}

// An already finished future with an invalid value, so that a caller without a window is not left
// waiting.
qk::Future<QVariant> notShown()
{
    return qk::Future<QVariant>::ready(QVariant());
}

// A modal bottom sheet over the whole window (the compact form of sheets and popovers).
qk::Future<QVariant> showBottomSheet(QWidget *host, const QColor &background, const OverlayBuilder &builder,
                                     bool dismissible, bool scrollControlled, const QString &key)
{
    auto *route = new OverlayRoute(host, key, ModalPlacement::barrierColor(), dismissible, 200);
    auto *card = new OverlayCard(builder(*route), background, 20, false, key + QStringLiteral("-sheet"));
    route->setContentShadow(card->radius());
    if (dismissible)
        card->onDraggedDown = [route] { route->dismiss(); };
    // The cast relies on present handing back the card it was given. With a host of 400 by 800 and
    // content 600 high, an ordinary sheet is 450 high and starts at y = 350; a scroll-controlled
    // one gets the full 600.
    route->present(card, [scrollControlled](const QSizeF &h, QWidget *content) {
        auto *c = static_cast<OverlayCard *>(content);
        const double w = std::min(h.width(), 640.0);
        // An ordinary sheet takes at most 9/16 of the height; a scroll-controlled one may take it all.
        const double maxH = scrollControlled ? h.height() : h.height() * 9.0 / 16.0;
        const double height = std::min(maxH, double(c->contentHeightFor(int(w))));
        return QRectF((h.width() - w) / 2, h.height() - height, w, height);
    });
    return route->result();
}

QLabel *plainLabel(const QString &text, QWidget *parent, const QString &key)
{
    auto *label = new QLabel(parent);
    label->setObjectName(key);
    // Plain text shows characters such as < literally instead of reading the message as rich text.
    label->setTextFormat(Qt::PlainText);
    // Wrapping makes the label's height depend on its width, which the card's height calculation
    // takes into account.
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

// The alert card of the confirm dialog.
class ConfirmCard : public QWidget
{
public:
    ConfirmCard(OverlayRoute &route, const QString &confirmLabel, const QString &message,
                const ConfirmDialogOptions &options)
    {
        setObjectName(QStringLiteral("confirm-dialog"));
        const ViewTheme t = ViewTheme::current();
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(24, 24, 24, 20);
        col->setSpacing(16);
        if (options.title) {
            auto *title = plainLabel(*options.title, this, QStringLiteral("confirm-dialog-title"));
            QFont f = title->font();
            f.setPixelSize(20);
            f.setWeight(QFont::DemiBold);
            title->setFont(f);
            col->addWidget(title);
        }
        auto *body = plainLabel(message, this, QStringLiteral("confirm-dialog-message"));
        col->addWidget(body);
        // Stays null without a check label; the confirm handler then reports false for it.
        QCheckBox *check = nullptr;
        if (options.checkLabel) {
            check = new QCheckBox(*options.checkLabel, this);
            check->setObjectName(QStringLiteral("confirm-dialog-check"));
            check->setCursor(Qt::PointingHandCursor);
            col->addWidget(check);
        }
        auto *row = new QHBoxLayout();
        row->addStretch();
        auto *cancel = dialogTextButton(
            options.cancelLabel ? *options.cancelLabel : trKey(QStringLiteral("common.cancel")), this);
        cancel->setObjectName(QStringLiteral("confirm-dialog-cancel"));
        auto *confirm = dialogFilledButton(confirmLabel, options.destructive, this);
        confirm->setObjectName(QStringLiteral("confirm-dialog-confirm"));
        // A guarded pointer, because the route may be gone by the time a button is clicked or
        // onConfirm returns.
        QPointer<OverlayRoute> r(&route);
        QObject::connect(cancel, &QPushButton::clicked, this, [r] {
            if (r)
                r->pop(false);
        });
        // onConfirm is copied into the handler, since options is only a reference that need not
        // outlive the constructor. It runs before the route is popped, so its work comes before
        // the dialog's result.
        QObject::connect(confirm, &QPushButton::clicked, this, [r, check, onConfirm = options.onConfirm] {
            if (onConfirm)
                onConfirm(check && check->isChecked());
            if (r)
                r->pop(true);
        });
        row->addWidget(cancel);
        row->addWidget(confirm);
        col->addLayout(row);
        // The labels inherit their text colour from the card's palette. It is taken from the theme
        // once, when the card is built.
        QPalette pal = palette();
        pal.setColor(QPalette::WindowText, t.scheme.onSurface);
        setPalette(pal);
    }
    // The layout's width is limited to 280 to 400 first and the height is then computed for it,
    // because a narrower card wraps its text into more lines. A natural width of 520 becomes 400,
    // with the height that 400 needs.
    QSize sizeHint() const override
    {
        // Material dialogs: 280 to 560 wide.
        const int w = std::clamp(QWidget::sizeHint().width(), 280, 400);
        return {w, heightForWidth(w)};
    }
};

} // namespace

qk::Future<QVariant> showPaneDialog(QWidget *context, OverlayBuilder builder, PaneDialogOptions options)
{
    QWidget *host = routeHost(context);
    if (!host)
        return notShown();
    // The caller may be null, in which case the host decides whether the layout is wide. The pane
    // is measured here once and kept for later placements, while the compact form uses the size it
    // is given each time.
    const QSizeF window(host->size());
    const bool wide = AdaptiveLayoutContext::isWideLayout(context ? context : host);
    QRectF pane(QPointF(0, 0), window);
    if (wide) {
        const QWidget *nav = AdaptiveLayoutContext::nearestNavigator(context);
        pane = ModalPlacement::paneDialogRect(window, OverlayHost::boxInWindow(context),
                                              SnackbarPaneScope::maybeRectOf(context),
                                              OverlayHost::boxInWindow(nav));
    }
    auto *route = new OverlayRoute(host, QStringLiteral("pane-dialog"), ModalPlacement::barrierColor(),
                                   options.barrierDismissible, 180);
    QWidget *content = builder(*route);
    // The invalid colour makes the card use the theme's surface.
    auto *card = new OverlayCard(content, QColor(), 28, true, QStringLiteral("pane-dialog-card"));
    route->setContentShadow(card->radius());
    // Toasts from inside the dialog stay over the caller's pane.
    if (wide)
        attachSnackbarPane(context, card);
    route->present(card, [wide, pane](const QSizeF &h, QWidget *c) {
        auto *oc = static_cast<OverlayCard *>(c);
        const QRectF area = wide ? pane : QRectF(QPointF(0, 0), h);
        const double margin = 24;
        // A margin of 24 on each side limits the card: an area 360 wide allows at most 312. Areas
        // smaller than both margins give a size of zero rather than a negative one.
        const double w = std::min(double(oc->contentWidth()), area.width() - 2 * margin);
        const double height = std::min(double(oc->contentHeightFor(int(w))), area.height() - 2 * margin);
        QRectF r(0, 0, std::max(0.0, w), std::max(0.0, height));
        r.moveCenter(area.center());
        return r;
    });
    return route->result();
}

QPushButton *dialogTextButton(const QString &label, QWidget *parent)
{
    const ViewTheme t = ViewTheme::current();
    auto *button = new QPushButton(label, parent);
    button->setCursor(Qt::PointingHandCursor);
    // HexArgb keeps the alpha in the colour's name. The default form would drop it and turn the
    // faint hover tint into a solid colour. The colours are fixed when the button is made.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 10px 14px; color: %1;"
                                         " background: transparent; border-radius: 16px; }"
                                         "QPushButton:hover, QPushButton:focus { background: %2; }")
                              .arg(t.onSurfaceVariant().name(QColor::HexArgb),
                                   withOpacity(t.scheme.onSurface, 0.06).name(QColor::HexArgb)));
    return button;
}

QPushButton *dialogFilledButton(const QString &label, bool destructive, QWidget *parent)
{
    const ViewTheme t = ViewTheme::current();
    auto *button = new QPushButton(label, parent);
    button->setCursor(Qt::PointingHandCursor);
    const QColor bg = destructive ? t.scheme.error : t.scheme.primary;
    const QColor fg = destructive ? t.scheme.onError : t.scheme.onPrimary;
    // Hover and focus share one background, the base colour with 12 % of the text colour laid over
    // it, so it suits both the destructive and the normal pair.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 10px 20px; color: %1;"
                                         " background: %2; border-radius: 16px; font-weight: 700; }"
                                         "QPushButton:hover, QPushButton:focus { background: %3; }")
                              .arg(fg.name(QColor::HexArgb), bg.name(QColor::HexArgb),
                                   blendOver(bg, fg, 0.12).name(QColor::HexArgb)));
    return button;
}

// Gives access to the card, whose class is local to these functions, without opening a dialog. The
// widget has no parent yet, so the caller has to take ownership.
QWidget *buildConfirmCard(OverlayRoute &route, const QString &confirmLabel, const QString &message,
                          const ConfirmDialogOptions &options)
{
    return new ConfirmCard(route, confirmLabel, message, options);
}

qk::Future<bool> showConfirmDialog(QWidget *context, const QString &confirmLabel, const QString &message,
                                   ConfirmDialogOptions options)
{
    qk::Promise<bool> answer;
    // Capturing by reference works because showPaneDialog runs the builder before it returns. A
    // builder kept for later would find these arguments gone.
    const qk::Future<QVariant> closed = showPaneDialog(context, [&](OverlayRoute &route) -> QWidget * {
        return new ConfirmCard(route, confirmLabel, message, options);
    });
    // The barrier yields an invalid value, which reads as false.
    closed.onFinished([answer, closed] { answer.setValue(!closed.hasError() && closed.result().toBool()); });
    return answer.future();
}

qk::Future<QVariant> showAdaptiveSheet(QWidget *context, const QColor &background, OverlayBuilder builder,
                                       AdaptiveSheetOptions options)
{
    QWidget *host = routeHost(context);
    if (!host)
        return notShown();
    // The compact form is a bottom sheet; the rest of the function handles the wide one.
    if (!AdaptiveLayoutContext::isWideLayout(context ? context : host))
        return showBottomSheet(host, background, builder, options.dismissible, options.isScrollControlled,
                               QStringLiteral("adaptive-sheet"));
    auto *route = new OverlayRoute(host, QStringLiteral("adaptive-sheet"), ModalPlacement::barrierColor(),
                                   options.dismissible, 200);
    auto *card =
        new OverlayCard(builder(*route), background, 28, true, QStringLiteral("adaptive-form-sheet"));
    route->setContentShadow(card->radius());
    SnackbarPaneScope::mark(card);
    route->present(card, [](const QSizeF &h, QWidget *c) {
        auto *oc = static_cast<OverlayCard *>(c);
        const QSizeF max = ModalPlacement::wideSheetMaxSize(h);
        // The sheet takes the full permitted width but only the height its content wants, up to
        // the limit, and is centred in the window.
        const double height = std::min(max.height(), double(oc->contentHeightFor(int(max.width()))));
        QRectF r(0, 0, max.width(), height);
        r.moveCenter(QPointF(h.width() / 2, h.height() / 2));
        return r;
    });
    return route->result();
}

qk::Future<QVariant> showAdaptivePopover(QWidget *context, OverlayBuilder builder, int width,
                                         AdaptivePopoverOptions options)
{
    QWidget *host = routeHost(context);
    if (!host)
        return notShown();
    const ViewTheme t = ViewTheme::current();
    const QColor background = options.backgroundColor ? *options.backgroundColor : t.tokens.surface;
    // alwaysAnchor keeps the popover beside its caller even in a compact layout.
    if (!options.alwaysAnchor && !AdaptiveLayoutContext::isWideLayout(context ? context : host))
        return showBottomSheet(host, background, builder, true, options.isScrollControlled,
                               QStringLiteral("adaptive-popover"));

    const QSizeF window(host->size());
    // Both boxes are measured before opening and copied into the placement function, which
    // therefore keeps the caller's position as it was. Either may be empty, for example without a
    // caller.
    const std::optional<QRectF> callerBox = OverlayHost::boxInWindow(context);
    const std::optional<QRectF> navBox =
        OverlayHost::boxInWindow(AdaptiveLayoutContext::nearestNavigator(context));
    auto *route = new OverlayRoute(host, QStringLiteral("adaptive-popover"), Qt::transparent, true, 160);
    auto *card = new OverlayCard(builder(*route), background, 20, true, QStringLiteral("adaptive-popover"));
    route->setContentShadow(card->radius());
    attachSnackbarPane(context, card);
    const bool shrink = options.shrinkWrapWidth;
    route->present(card, [=](const QSizeF &h, QWidget *c) {
        auto *oc = static_cast<OverlayCard *>(c);
        // When shrinking, width is only an upper limit: with 320, content 240 wide gives 240 and
        // content 400 wide gives 320. Otherwise the popover is exactly width wide.
        const double w = shrink ? std::min<double>(width, oc->contentWidth()) : double(width);
        // Leaves 32 of the window's height free in total.
        const double height = std::min(double(oc->contentHeightFor(int(w))), h.height() - 32);
        return ModalPlacement::popoverRect(h, callerBox, navBox, QSizeF(w, height));
    });
    return route->result();
}

AdaptiveModalFrame::AdaptiveModalFrame(QWidget *page, QWidget *parent)
    : QWidget(parent)
    , m_page(page)
{
    setObjectName(QStringLiteral("adaptive-modal-frame-host"));
    m_card = new OverlayCard(page, QColor(), kModalCardRadius, true,
                             QStringLiteral("adaptive-modal-frame-card"), this);
    SnackbarPaneScope::mark(m_card);
    followTheme(this);
}

void AdaptiveModalFrame::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Laid out again on showing, as the layout and the window size it depends on may have changed
    // since the last resize.
    relayout();
}

void AdaptiveModalFrame::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void AdaptiveModalFrame::relayout()
{
    // Kept for paintEvent, so that the painting matches the form last laid out.
    m_wide = AdaptiveLayoutContext::isWideLayout(this);
    setObjectName(m_wide ? QStringLiteral("adaptive-modal-frame")
                         : QStringLiteral("adaptive-modal-frame-compact"));
    if (!m_wide) {
        m_card->clearMask();
        m_card->setGeometry(rect());
        // This has to follow setGeometry: the card's resizeEvent sets a mask with round corners,
        // and the compact page must fill its area up to the corners.
        m_card->setMask(QRegion(rect()));
        update();
        return;
    }
    // The limit comes from the whole window, but the frame may be smaller than that, so its own
    // size caps the card as well.
    const QSizeF max = ModalPlacement::modalFrameMaxSize(QSizeF(window()->size()));
    const double w = std::min(max.width(), double(width()));
    const double h = std::min(max.height(), double(height()));
    QRectF r(0, 0, w, h);
    r.moveCenter(QRectF(rect()).center());
    m_card->setGeometry(r.toAlignedRect());
    update();
}

void AdaptiveModalFrame::paintEvent(QPaintEvent *)
{
    // In the compact form the card covers the frame, so there is no backdrop or shadow to paint.
    if (!m_wide)
        return;
    QPainter p(this);
    p.fillRect(rect(), ModalPlacement::barrierColor());
    const ViewTheme t = ViewTheme::current();
    p.setRenderHint(QPainter::Antialiasing);
    // A parent paints before its children, so the shadow lies under the card. Black stands in when
    // the scheme has no shadow colour, and the dark theme uses a stronger opacity, 0.5 against
    // 0.18.
    paintSoftShadow(
        p, QRectF(m_card->geometry()), kModalCardRadius,
        withOpacity(t.scheme.shadow.isValid() ? t.scheme.shadow : QColor(0, 0, 0), t.dark ? 0.5 : 0.18),
        QPointF(0, 6), 28);
}
