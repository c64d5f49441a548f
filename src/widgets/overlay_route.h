// One overlay shown inside a window: a barrier over a host widget (the window, or a navigator),
// with content placed by a rule. Dialogs, sheets, popovers and the loading card all use it, so they
// stay inside the main window instead of opening separate windows. Its future yields the value the
// content pops with, or an invalid QVariant when the barrier or Escape dismissed it.
#pragma once

#include "platform/future.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QVariant>
#include <QWidget>

#include <functional>

class QVariantAnimation;

class OverlayRoute : public QWidget
{
    Q_OBJECT
public:
    // Given the host's size, the content's rectangle in host coordinates.
    using Placement = std::function<QRectF(const QSizeF &host, QWidget *content)>;

    OverlayRoute(QWidget *host, const QString &barrierLabel, QColor barrierColor, bool barrierDismissible,
                 int transitionMs);
    ~OverlayRoute() override;

    // Takes ownership of the content and shows the route.
    void present(QWidget *content, Placement placement);

    // Closes the route with a result (first pop wins).
    void pop(const QVariant &result = QVariant());
    void dismiss() { pop(QVariant()); }
    bool barrierDismissible() const { return m_dismissible; }
    QWidget *content() const { return m_content; }
    qk::Future<QVariant> result() const { return m_promise.future(); }

    // Relays the content out (after its size hint changed).
    void relayout();
    // Casts the theme's soft shadow under the content, a rounded rectangle of that corner radius;
    // the content itself is masked to its shape, so the shadow is drawn here, around it.
    void setContentShadow(double cornerRadius);

    // The nearest route around a widget (its content pops through it), or null.
    static OverlayRoute *of(const QWidget *widget);
    // The routes currently shown over a host, bottom first.
    static QList<OverlayRoute *> routesOn(const QWidget *host);

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_host;
    QColor m_barrier;
    bool m_dismissible;
    int m_transitionMs;
    double m_opacity = 1.0;
    double m_shadowRadius = -1;
    bool m_pressedOnBarrier = false;
    QWidget *m_content = nullptr;
    Placement m_placement;
    qk::Promise<QVariant> m_promise;
    QVariantAnimation *m_fade = nullptr;
};
