// Small controls the vocabulary pages share: pill buttons in four looks, round icon buttons and a
// themed label, all painted from the theme's tokens with hover, focus, press and disabled states.
#pragma once

#include "widgets/glyphs/glyphs.h"

#include <QAbstractButton>
#include <QLabel>

#include <functional>
#include <optional>

struct ViewTheme;

class VocabPillButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Look
    {
        filled,   // accent fill, white text
        onAccent, // white fill, accent text (on an accent card)
        outlined, // error colour text and border
        text      // accent text, no fill
    };
    VocabPillButton(const QString &text, Look look, std::optional<VocabGlyph> glyph = std::nullopt,
                    QWidget *parent = nullptr);
    void setHeight(int height);
    // Shows a small spinner in place of the glyph.
    void setBusy(bool busy);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    Look m_look;
    std::optional<VocabGlyph> m_glyph;
    int m_height = 44;
    bool m_busy = false;
    int m_spin = 0;
    int m_timer = 0;
    void timerEvent(QTimerEvent *) override;
};

// A round button of one glyph: the surface circle (close), or the accent glyph on a tint (speak),
// or a filled accent circle with a white glyph (play).
class VocabRoundButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Look
    {
        surface,
        tint,
        filled
    };
    VocabRoundButton(VocabGlyph glyph, int diameter, Look look, const QString &tooltip,
                     QWidget *parent = nullptr);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    VocabGlyph m_glyph;
    int m_diameter;
    Look m_look;
};

// A plain-text label whose colour the theme gives.
QLabel *vocabLabel(const QString &text, const QFont &font, std::function<QColor(const ViewTheme &)> color,
                   QWidget *parent = nullptr);
QColor vocabSecondaryText(const ViewTheme &t);
// Runs fn once at the end of the current turn, however often it is asked for before then: a load
// sets several observables in a row and a view rebuilds once after them.
void runOnceLater(QObject *owner, bool &queued, std::function<void()> fn);
QColor vocabOnAccent();

// A small rounded tag: plain text on a fill, both from the theme; radius < 0 rounds it fully.
class VocabTag : public QLabel
{
    Q_OBJECT
public:
    VocabTag(const QString &text, std::function<QColor(const ViewTheme &)> fg,
             std::function<QColor(const ViewTheme &)> bg, double radius, const QFont &font,
             QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::function<QColor(const ViewTheme &)> m_bg;
    double m_radius;
};

// One line of plain text cut with an ellipsis at the width it gets.
class VocabElidedLabel : public QLabel
{
    Q_OBJECT
public:
    VocabElidedLabel(const QString &text, const QFont &font, std::function<QColor(const ViewTheme &)> color,
                     QWidget *parent = nullptr);
    QSize minimumSizeHint() const override { return {24, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    std::function<QColor(const ViewTheme &)> m_color;
};
