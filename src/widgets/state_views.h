// What pages show in place of their content while loading, when a list is empty, or when a load
// failed, and the small loading card used while a check runs.
#pragma once

#include "platform/future.h"

#include <QIcon>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// A circular spinner painted in the theme's primary colour.
class AppSpinner : public QWidget
{
    Q_OBJECT
public:
    explicit AppSpinner(int diameter = 36, double stroke = 3.5, QWidget *parent = nullptr);
    // The track under the arc, as an opacity of the primary colour (0 for none).
    void setTrackOpacity(double opacity) { m_trackOpacity = opacity; }
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;
    void timerEvent(QTimerEvent *) override;

private:
    int m_diameter;
    double m_stroke;
    double m_trackOpacity = 0;
    int m_angle = 0;
    int m_timer = 0;
};

class AppLoadingState : public QWidget
{
    Q_OBJECT
public:
    explicit AppLoadingState(QWidget *parent = nullptr);
};

class AppEmptyState : public QWidget
{
    Q_OBJECT
public:
    AppEmptyState(const QString &message, const QIcon &icon, QWidget *action = nullptr,
                  QWidget *parent = nullptr);
    QString message() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    void restyle();
    QLabel *m_icon;
    QLabel *m_message;
    QIcon m_sourceIcon;
};

class AppErrorState : public QWidget
{
    Q_OBJECT
public:
    AppErrorState(const QString &message, std::function<void()> retry, QWidget *parent = nullptr);
    QString message() const;
    QPushButton *retryButton() const { return m_retry; }

private:
    void restyle();
    QLabel *m_icon;
    QLabel *m_message;
    QPushButton *m_retry;
};

// The state views' shared look.
QColor stateIconColor();
QColor stateTextColor();
// An icon tinted to one colour at a pixel size.
QPixmap tintedIcon(const QIcon &icon, int size, const QColor &color, qreal dpr = 1.0);

class LoadingDialog
{
public:
    // Shows the loading card over the context's navigator (the window without one). While one is
    // showing, a second call shows nothing and its future is already complete.
    static qk::Future<void> show(QWidget *context, const QString &message);
    // Closes the card shown by show; nothing when none is showing.
    static void hide(QWidget *context);
    static bool isShowing();
};
