// Short messages as toasts at the top of the window, narrowed to the pane that holds the caller.
// One queue per window shows one toast at a time, in the order asked. Durations run on qk::Clock.
#pragma once

#include "platform/future.h"

#include <QMarginsF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class AppToastController;
class AppToastView;

struct SnackbarOptions
{
    QString title;
    int64_t durationMs = 3000;
    QMarginsF margin{16, 16, 16, 16};
    bool closePrevious = false;
    std::function<void(AppToastController &)> onTap;
};

// The handle of one toast: queued, then showing, then closed.
class AppToastController : public std::enable_shared_from_this<AppToastController>
{
public:
    enum class Status
    {
        queued,
        showing,
        closed
    };

    Status status() const { return m_status; }
    const QString &title() const { return m_title; }
    const QString &message() const { return m_message; }
    // The insets from the window's edges the toast is placed with.
    const QMarginsF &margin() const { return m_margin; }
    // The toast's widget while it is on screen.
    QWidget *view() const;

    // Closes the toast (sliding out when on screen) or drops it from the queue.
    void close();
    // Finishes when the toast has closed, however that happened.
    qk::Future<void> closed() const { return m_closed.future(); }

private:
    friend class ToastQueue;
    friend class AppToastView;
    friend std::shared_ptr<AppToastController> showAppSnackbar(QWidget *, const QString &, SnackbarOptions);
    AppToastController() = default;

    Status m_status = Status::queued;
    QString m_title;
    QString m_message;
    QMarginsF m_margin;
    int64_t m_durationMs = 3000;
    std::function<void(AppToastController &)> m_onTap;
    QPointer<class ToastQueue> m_queue;
    QPointer<AppToastView> m_view;
    qk::Promise<void> m_closed;
};

// Shows message as a toast. context may be null (before the shell exists); the toast then keeps the
// caller's margin and the current theme, in the main window.
std::shared_ptr<AppToastController> showAppSnackbar(QWidget *context, const QString &message,
                                                    SnackbarOptions options = {});

// The margin that confines a toast to the caller's pane.
QMarginsF scopedSnackbarMargin(const QWidget *context, const QMarginsF &margin);
// The same rule on plain values: the window width, the pane rectangle (when any) and whether the
// layout is wide.
QMarginsF scopedSnackbarMarginFor(double windowWidth, const std::optional<QRectF> &paneRect, bool wide,
                                  const QMarginsF &margin);

// The look of a toast for the current theme.
struct ToastStyle
{
    QColor background;
    QColor foreground;
    QColor border;
    double borderWidth = 0;
    QColor shadowColor;
    QPointF shadowOffset;
    double shadowBlur = 0;

    static ToastStyle resolve();
};

// The queue of one window (tests inspect it).
class ToastQueue : public QObject
{
    Q_OBJECT
public:
    static constexpr int kEntryMs = 420;
    static constexpr int kExitMs = 420;
    static constexpr int kSwipeExitMs = 200;

    static ToastQueue *of(QWidget *window, bool create = true);

    void enqueue(const std::shared_ptr<AppToastController> &toast, bool closePrevious);
    std::shared_ptr<AppToastController> current() const { return m_current; }
    int waiting() const { return int(m_waiting.size()); }

    void close(AppToastController *toast, int exitMs);
    void tapped(AppToastController *toast);
    bool isSettled(const AppToastController *toast) const { return toast == m_current.get() && m_settled; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ToastQueue(QWidget *window);
    void showNext();
    void finishCurrent();
    void place(AppToastView *view, const QMarginsF &margin);

    QPointer<QWidget> m_window;
    std::shared_ptr<AppToastController> m_current;
    std::vector<std::shared_ptr<AppToastController>> m_waiting;
    bool m_settled = false;
    bool m_exiting = false;
    uint64_t m_generation = 0;
};
