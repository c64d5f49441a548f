// The subtitle pane's settings panel: display mode, text size, highlight level and translation
// language. Every choice applies at once; the views observe the settings.
#pragma once

#include "platform/future.h"

#include <QWidget>

#include <functional>
#include <vector>

#include "platform/observable.h"

// A pill of a choice group: filled in the primary colour when selected, a hairline outline when
// not; a disabled pill never looks selected and ignores taps.
class ChoicePill : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kHeight = 36;

    ChoicePill(const QString &label, std::function<void()> onTap, QWidget *parent = nullptr);
    void setSelected(bool selected);
    void setPillEnabled(bool enabled);
    bool isSelected() const { return m_selected; }
    bool isPillEnabled() const { return m_enabled; }
    QString label() const { return m_label; }
    void tap();

    QSize sizeHint() const override { return {80, kHeight}; }
    QSize minimumSizeHint() const override { return {24, kHeight}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QString m_label;
    std::function<void()> m_onTap;
    bool m_selected = false;
    bool m_enabled = true;
    bool m_hovered = false;
};

class SubtitleSettingsSheet : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static constexpr int kPillGap = 8;

    explicit SubtitleSettingsSheet(QWidget *parent = nullptr);
    ChoicePill *pill(const QString &key) const;

private:
    void refresh();
    std::vector<qk::Worker> m_watchers;
};

// Opens the panel anchored at the calling button (a bottom sheet in the compact layout).
qk::Future<void> showSubtitleSettingsSheet(QWidget *context);
