// The forced-update page, "/force-upgrade": the only route while the server forces an update. It
// cannot be left by the user; the update controller leaves it when the server stops forcing.
#pragma once

#include <QWidget>

class AppVersionController;
class QLabel;
class QPushButton;

// The installer-download progress: a thin rounded bar and, when labelled, a caption beneath.
class CupertinoDownloadProgress : public QWidget
{
    Q_OBJECT
public:
    explicit CupertinoDownloadProgress(QWidget *parent = nullptr);
    void setProgress(double progress, const QString &label);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_progress = 0;
    QString m_label;
};

class ForceUpgradePage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kContentMaxWidth = 360;
    static constexpr int kButtonHeight = 52;
    static constexpr int kIconSize = 64;

    explicit ForceUpgradePage(AppVersionController *controller, QWidget *parent = nullptr);

    QPushButton *updateButton() const { return m_button; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;

private:
    void refresh();
    void restyle();

    AppVersionController *m_controller;
    QWidget *m_content;
    QWidget *m_icon;
    QLabel *m_title;
    QLabel *m_message;
    CupertinoDownloadProgress *m_progress;
    QPushButton *m_button;
};
