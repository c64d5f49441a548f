// The first-start page, "/onboarding": the brand, English as the learning language, the choice of
// native language, and the button that opens the main shell.
#pragma once

#include <QWidget>

class OnboardingController;
class QLabel;
class QVariantAnimation;

// One choice: a rounded card with a bold label and a selection mark at its end.
class OnboardingOptionCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRadius = 20;
    static constexpr int kAnimationMs = 150;

    OnboardingOptionCard(const QString &objectName, bool interactive, QWidget *parent = nullptr);
    void setLabel(const QString &label);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void activated();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_label;
    bool m_selected = false;
    bool m_interactive;
    bool m_hovered = false;
    double m_t = 0;
    QVariantAnimation *m_animation;
};

// The full-width gradient pill; shows a spinner in place of its label while busy.
class OnboardingStartButton : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinHeight = 54;
    explicit OnboardingStartButton(QWidget *parent = nullptr);
    void setLabel(const QString &label);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_label;
    bool m_busy = false;
    bool m_hovered = false;
    int m_angle = 0;
    int m_timer = 0;
};

class OnboardingPage : public QWidget
{
    Q_OBJECT
public:
    explicit OnboardingPage(OnboardingController *controller, QWidget *parent = nullptr);

    OnboardingOptionCard *zhCard() const { return m_zh; }
    OnboardingOptionCard *jaCard() const { return m_ja; }
    OnboardingStartButton *startButton() const { return m_start; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void retranslate();
    void restyle();
    void refresh();

    OnboardingController *m_controller;
    QWidget *m_logo;
    QLabel *m_name;
    QLabel *m_subtitle;
    QLabel *m_learningTitle;
    OnboardingOptionCard *m_english;
    QLabel *m_nativeTitle;
    QLabel *m_nativeSubtitle;
    OnboardingOptionCard *m_zh;
    OnboardingOptionCard *m_ja;
    OnboardingStartButton *m_start;
    QLabel *m_footnote;
};
