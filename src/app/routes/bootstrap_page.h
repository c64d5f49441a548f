// The first page, "/": the logo and a spinner while it decides where the application goes.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class BootstrapPage : public QWidget
{
    Q_OBJECT
public:
    explicit BootstrapPage(QWidget *parent = nullptr);

    // The redirect, started once after the page's first frame.
    void redirect();
    bool redirectStarted() const { return m_started; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    bool isShown() const;
    static QCoro::Task<void> runRedirect(BootstrapPage *page);

    bool m_started = false;
    int m_angle = 0;
    int m_timer = 0;
};
