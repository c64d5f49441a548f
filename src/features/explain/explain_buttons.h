// The explanation sheet's round buttons: the header's icon buttons (save, close) and the
// composer's send button. Each answers a click, Enter, Return or Space while active.
#pragma once

#include "widgets/glyphs/glyphs.h"

#include <QWidget>

#include <functional>

// A round control of the sheet that answers a click, Enter, Return or Space while active.
class SheetTapButton : public QWidget
{
public:
    SheetTapButton(const QString &key, const QString &tooltip, std::function<void()> onTap, QWidget *parent);
    bool isActive() const { return m_active; }
    void click();

protected:
    void setActiveState(bool active);
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    bool m_active = true;

private:
    std::function<void()> m_onTap;
};

// The header's round icon buttons (save, close).
class ExplainIconButton : public SheetTapButton
{
public:
    ExplainIconButton(const QString &key, AppIcons::Glyph glyph, const QString &tooltip,
                      std::function<void()> onTap, QWidget *parent);
    void setState(AppIcons::Glyph glyph, bool accent, bool enabled);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    AppIcons::Glyph m_glyph;
    bool m_accent = false;
};

// An up-arrow in a filled circle: accent when it can send, the disabled colour otherwise.
class ExplainSendButton : public SheetTapButton
{
public:
    ExplainSendButton(std::function<void()> onTap, QWidget *parent);
    void setActive(bool active) { setActiveState(active); }

protected:
    void paintEvent(QPaintEvent *) override;
};
