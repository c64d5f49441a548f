#include "widgets/app_snackbar.h"

#include "platform/clock.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/overlay_host.h"
#include "widgets/snackbar_pane_scope.h"
#include "widgets/view_theme.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace {
// Room around the card for its shadow.
constexpr int kShadowPadX = 20;
constexpr int kShadowPadTop = 12;
constexpr int kShadowPadBottom = 28;
constexpr double kMaxToastWidth = 520;
} // namespace

ToastStyle ToastStyle::resolve()
{
    const ViewTheme t = ViewTheme::current();
    ToastStyle s;
    if (t.dark) {
        const QColor base = blendOver(t.tokens.surface, QColor(255, 255, 255), 0.07);
        s.background = withOpacity(base, 0.90);
        s.border = withOpacity(QColor(255, 255, 255), 0.18);
        s.borderWidth = 0.5;
        s.shadowColor = withOpacity(QColor(0, 0, 0), 0.40);
    } else {
        s.background = withOpacity(t.tokens.surface, 0.94);
        s.border = withOpacity(t.scheme.outlineVariant, 0.80);
        s.borderWidth = 0.8;
        s.shadowColor = withOpacity(QColor(0, 0, 0), 0.16);
    }
    s.foreground = t.scheme.onSurface;
    s.shadowOffset = QPointF(0, 8);
    s.shadowBlur = 24;
    return s;
}

class AppToastView : public QWidget
{
public:
    AppToastView(QWidget *window, AppToastController *toast)
        : QWidget(window)
        , m_toast(toast)
    {
        setObjectName(QStringLiteral("app-toast"));
        setAttribute(Qt::WA_TranslucentBackground);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(kShadowPadX + 16, kShadowPadTop + 13, kShadowPadX + 16,
                                   kShadowPadBottom + 13);
        layout->setSpacing(4);
        if (!toast->title().isEmpty()) {
            m_title = makeLabel(toast->title(), 15, QFont::Bold, QStringLiteral("app-toast-title"));
            layout->addWidget(m_title);
        }
        m_message = makeLabel(toast->message(), 14, QFont::Medium, QStringLiteral("app-toast-message"));
        layout->addWidget(m_message);
        restyle();
        followTheme(this, [this] { restyle(); });
    }

    QRectF cardRect() const
    {
        return QRectF(rect()).adjusted(kShadowPadX, kShadowPadTop, -kShadowPadX, -kShadowPadBottom);
    }

    void slide(bool in, int ms, std::function<void()> done = {})
    {
        if (!m_anim)
            m_anim = new QVariantAnimation(this);
        m_anim->stop();
        m_anim->disconnect(this, nullptr);
        connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            m_offset = v.toDouble();
            move(m_restPos + QPoint(0, int(m_offset)));
        });
        const double hidden = -double(m_restPos.y() + height());
        m_anim->setStartValue(in ? hidden : m_offset);
        m_anim->setEndValue(in ? 0.0 : hidden);
        m_anim->setDuration(ms);
        m_anim->setEasingCurve(in ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
        if (done)
            connect(m_anim, &QVariantAnimation::finished, this, std::move(done));
        m_anim->start();
    }

    void setRestPos(QPoint p)
    {
        m_restPos = p;
        move(m_restPos + QPoint(0, int(m_offset)));
    }

    void detach() { m_toast = nullptr; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card = cardRect();
        paintSoftShadow(p, card, 16, m_style.shadowColor, m_style.shadowOffset, m_style.shadowBlur);
        p.setBrush(m_style.background);
        QPen pen(m_style.border, m_style.borderWidth);
        p.setPen(m_style.borderWidth > 0 ? pen : QPen(Qt::NoPen));
        p.drawRoundedRect(card, 16, 16);
    }

    void mousePressEvent(QMouseEvent *e) override
    {
        m_pressPos = e->position();
        m_pressed = cardRect().contains(e->position());
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        e->accept();
        if (!m_pressed || !m_toast)
            return;
        m_pressed = false;
        const QPointF delta = e->position() - m_pressPos;
        ToastQueue *queue = m_toast->m_queue;
        if (!queue)
            return;
        if (delta.y() < -24 && std::abs(delta.y()) > std::abs(delta.x())) {
            // An upward swipe dismisses, but not while the toast slides in or out.
            if (queue->isSettled(m_toast))
                queue->close(m_toast, ToastQueue::kSwipeExitMs);
        } else if (delta.manhattanLength() < 8) {
            queue->tapped(m_toast);
        }
    }

private:
    QLabel *makeLabel(const QString &text, int pixelSize, QFont::Weight weight, const QString &name)
    {
        auto *label = new QLabel(this);
        label->setObjectName(name);
        label->setTextFormat(Qt::PlainText); // outside text is never markup
        label->setWordWrap(true);
        label->setText(text);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        QFont f = label->font();
        f.setPixelSize(pixelSize);
        f.setWeight(weight);
        label->setFont(f);
        return label;
    }

    void restyle()
    {
        m_style = ToastStyle::resolve();
        for (QLabel *l : {m_title, m_message}) {
            if (!l)
                continue;
            QPalette pal = l->palette();
            pal.setColor(QPalette::WindowText, m_style.foreground);
            l->setPalette(pal);
        }
    }

    AppToastController *m_toast;
    QLabel *m_title = nullptr;
    QLabel *m_message = nullptr;
    ToastStyle m_style;
    QVariantAnimation *m_anim = nullptr;
    QPoint m_restPos;
    double m_offset = 0;
    QPointF m_pressPos;
    bool m_pressed = false;

    friend class ToastQueue;
};

QWidget *AppToastController::view() const
{
    return m_view.data();
}

void AppToastController::close()
{
    if (m_status == Status::closed)
        return;
    if (m_queue) {
        m_queue->close(this, ToastQueue::kExitMs);
        return;
    }
    m_status = Status::closed;
    m_closed.setValue();
}

ToastQueue::ToastQueue(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    setObjectName(QStringLiteral("app-toast-queue"));
    window->installEventFilter(this);
}

ToastQueue *ToastQueue::of(QWidget *window, bool create)
{
    if (!window)
        return nullptr;
    if (auto *q =
            window->findChild<ToastQueue *>(QStringLiteral("app-toast-queue"), Qt::FindDirectChildrenOnly))
        return q;
    return create ? new ToastQueue(window) : nullptr;
}

void ToastQueue::enqueue(const std::shared_ptr<AppToastController> &toast, bool closePrevious)
{
    toast->m_queue = this;
    if (closePrevious) {
        auto dropped = std::move(m_waiting);
        m_waiting.clear();
        for (auto &t : dropped) {
            t->m_status = AppToastController::Status::closed;
            t->m_closed.setValue();
        }
        if (m_current)
            finishCurrent(); // at once, without sliding out
    }
    m_waiting.push_back(toast);
    if (!m_current)
        showNext();
}

void ToastQueue::showNext()
{
    if (m_current || m_waiting.empty() || !m_window)
        return;
    m_current = m_waiting.front();
    m_waiting.erase(m_waiting.begin());
    m_current->m_status = AppToastController::Status::showing;
    m_settled = false;
    m_exiting = false;
    const uint64_t gen = ++m_generation;

    auto *view = new AppToastView(m_window, m_current.get());
    m_current->m_view = view;
    place(view, m_current->m_margin);
    view->show();
    view->raise();
    view->slide(true, kEntryMs);

    qk::Clock::instance().singleShot(kEntryMs, this, [this, gen] {
        if (gen != m_generation || !m_current || m_exiting)
            return;
        m_settled = true;
        qk::Clock::instance().singleShot(m_current->m_durationMs, this, [this, gen] {
            if (gen == m_generation && m_current && !m_exiting)
                close(m_current.get(), kExitMs);
        });
    });
}

void ToastQueue::close(AppToastController *toast, int exitMs)
{
    if (toast->m_status == AppToastController::Status::closed)
        return;
    if (toast != m_current.get()) {
        auto it =
            std::find_if(m_waiting.begin(), m_waiting.end(), [toast](auto &t) { return t.get() == toast; });
        if (it != m_waiting.end())
            m_waiting.erase(it);
        toast->m_status = AppToastController::Status::closed;
        toast->m_closed.setValue();
        return;
    }
    if (m_exiting)
        return;
    m_exiting = true;
    m_settled = false;
    if (auto *view = static_cast<AppToastView *>(toast->m_view.data()))
        view->slide(false, exitMs);
    const uint64_t gen = m_generation;
    qk::Clock::instance().singleShot(exitMs, this, [this, gen] {
        if (gen == m_generation && m_current)
            finishCurrent();
        showNext();
    });
}

void ToastQueue::finishCurrent()
{
    auto toast = std::move(m_current);
    m_current.reset();
    ++m_generation;
    m_settled = m_exiting = false;
    if (auto *view = static_cast<AppToastView *>(toast->m_view.data())) {
        view->detach();
        view->hide();
        view->deleteLater();
    }
    toast->m_view = nullptr;
    toast->m_status = AppToastController::Status::closed;
    toast->m_closed.setValue();
}

void ToastQueue::tapped(AppToastController *toast)
{
    if (toast->m_onTap)
        toast->m_onTap(*toast);
}

void ToastQueue::place(AppToastView *view, const QMarginsF &margin)
{
    if (!m_window)
        return;
    const int width = std::max(0, int(m_window->width() - margin.left() - margin.right()));
    const int cardHeight = view->layout()->hasHeightForWidth()
                               ? view->layout()->totalHeightForWidth(width + 2 * kShadowPadX)
                               : view->sizeHint().height();
    view->resize(width + 2 * kShadowPadX, cardHeight);
    view->setRestPos(QPoint(int(margin.left()) - kShadowPadX, int(margin.top()) - kShadowPadTop));
}

bool ToastQueue::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize && m_current)
        if (auto *view = static_cast<AppToastView *>(m_current->m_view.data()))
            place(view, m_current->m_margin);
    return QObject::eventFilter(watched, event);
}

QMarginsF scopedSnackbarMarginFor(double w, const std::optional<QRectF> &paneRect, bool wide,
                                  const QMarginsF &margin)
{
    if (!paneRect && !wide)
        return margin; // compact, outside any pane: the whole window less the margin, no cap
    const QRectF r = paneRect ? *paneRect : QRectF(0, 0, w, 0);
    double left = std::clamp(r.left(), 0.0, w);
    double right = std::clamp(r.right(), 0.0, w);
    if (right - left - (margin.left() + margin.right()) <= 0) {
        left = 0;
        right = w;
    }
    double insetLeft = left + margin.left();
    double insetRight = (w - right) + margin.right();
    const double available = w - insetLeft - insetRight;
    if (available > kMaxToastWidth) {
        const double extra = (available - kMaxToastWidth) / 2;
        insetLeft += extra;
        insetRight += extra;
    }
    return QMarginsF(insetLeft, margin.top(), insetRight, margin.bottom());
}

QMarginsF scopedSnackbarMargin(const QWidget *context, const QMarginsF &margin)
{
    const QWidget *ctx = context ? context : OverlayHost::paneContext();
    if (!ctx)
        return margin;
    const double w = AdaptiveLayoutContext::windowSizeOf(ctx).width();
    return scopedSnackbarMarginFor(w, SnackbarPaneScope::maybeRectOf(ctx),
                                   AdaptiveLayoutContext::isWideLayout(ctx), margin);
}

std::shared_ptr<AppToastController> showAppSnackbar(QWidget *context, const QString &message,
                                                    SnackbarOptions options)
{
    std::shared_ptr<AppToastController> toast(new AppToastController());
    toast->m_title = options.title;
    toast->m_message = message;
    toast->m_durationMs = options.durationMs;
    toast->m_onTap = std::move(options.onTap);
    toast->m_margin = scopedSnackbarMargin(context, options.margin);

    QWidget *ctx = context ? context : OverlayHost::paneContext();
    ToastQueue *queue = ToastQueue::of(OverlayHost::windowFor(ctx));
    if (!queue) {
        // No window at all: nothing can show it; the toast closes at once.
        toast->m_status = AppToastController::Status::closed;
        toast->m_closed.setValue();
        return toast;
    }
    queue->enqueue(toast, options.closePrevious);
    return toast;
}
