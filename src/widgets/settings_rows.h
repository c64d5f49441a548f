// The rows, groups and option sheet every settings-like page is built from. They hold no state
// and store nothing: a page hands them texts, values and actions, and rebuilds them when its
// observables change.
#pragma once

#include "platform/future.h"
#include "widgets/glyphs/glyphs.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;
struct ViewTheme;

// The page background of settings pages and the surface of their groups, from the applied theme's
// tokens (the built-in coral set of its brightness when it carries none).
QColor settingsBackgroundColor(const ViewTheme &theme);
QColor settingsSectionColor(const ViewTheme &theme);
QColor settingsBackgroundColor();
QColor settingsSectionColor();

// A rounded card in the section colour holding rows in a column, each row but the last followed by
// an indented hairline.
class SettingsGroup : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kRadius = 16;
    // The hairline starts where the row titles start.
    static constexpr int kHairlineIndent = 54;

    explicit SettingsGroup(const QList<QWidget *> &rows = {}, QWidget *parent = nullptr);
    // Replaces the rows (the old ones are deleted).
    void setRows(const QList<QWidget *> &rows);
    const QList<QWidget *> &rows() const { return m_rows; }
    // Hairlines drawn now: one between each pair of visible rows.
    int hairlineCount() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QList<QWidget *> visibleRows() const;
    QVBoxLayout *m_layout;
    QList<QWidget *> m_rows;
};

// A settings row: icon, title, optional muted subtitle below it and a trailing view (a chevron when
// none is given). With a tap action the whole row is a button (hover and press tint, keyboard);
// without one it is not tappable. Destructive rows draw icon and title in the error colour.
class SettingsTile : public QAbstractButton
{
    Q_OBJECT
public:
    SettingsTile(SettingsGlyph icon, const QString &title, QWidget *parent = nullptr);

    SettingsTile &setTitle(const QString &title);
    SettingsTile &setSubtitle(const std::optional<QString> &subtitle);
    // Takes ownership; nullptr puts the chevron back.
    SettingsTile &setTrailing(QWidget *trailing);
    SettingsTile &setOnTap(std::function<void()> onTap);
    SettingsTile &setDestructive(bool destructive);

    QString title() const;
    std::optional<QString> subtitle() const;
    QWidget *trailing() const { return m_trailing; }
    bool hasTapAction() const { return bool(m_onTap); }
    bool isDestructive() const { return m_destructive; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The height its wrapped title needs at that width, never below the row height.
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    void restyle();
    SettingsGlyph m_icon;
    QWidget *m_iconView;
    QLabel *m_title;
    QLabel *m_subtitle;
    QWidget *m_trailing = nullptr;
    class QHBoxLayout *m_row;
    std::function<void()> m_onTap;
    bool m_destructive = false;
    bool m_hovered = false;
};

// The muted value text of a row, one line, cut with an ellipsis beyond 220 (room for the longest
// choice, "Minimize to System Tray"), then a chevron.
class SettingsTrailingLabel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxTextWidth = 220;
    explicit SettingsTrailingLabel(const QString &text, QWidget *parent = nullptr);
    void setText(const QString &text);
    const QString &text() const { return m_text; }
    // The text as drawn (elided when too wide).
    QString shownText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_text;
};

// A muted right chevron.
class SettingsTrailingChevron : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsTrailingChevron(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent *) override;
};

// A fixed-width box with a check mark in the accent colour when selected, empty otherwise, so that
// rows line up.
class SettingsCheckmark : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsCheckmark(bool selected, QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool m_selected;
};

// The switch of a switch row: its active track is the accent colour. Clicking it emits
// toggledByUser with the new value; the owner writes the setting and sets the shown value.
class SettingsSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit SettingsSwitch(bool on, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {46, 28}; }

Q_SIGNALS:
    void toggledByUser(bool on);

protected:
    void paintEvent(QPaintEvent *) override;
    void nextCheckState() override;
};

// A row with a switch: a tap anywhere on the row toggles, as does the switch itself; both call
// onChanged with the new value.
SettingsTile *makeSettingsSwitchTile(SettingsGlyph icon, const QString &title, bool on,
                                     std::function<void(bool)> onChanged, QWidget *parent = nullptr);

template<typename T>
struct SettingsOption
{
    QString label;
    bool selected = false;
    T value;
};

struct SettingsOptionChoice
{
    QString label;
    bool selected = false;
};

// The sheet behind showSettingsOptionSheet, by option index.
qk::Future<std::optional<int>> showSettingsOptionSheetIndexed(QWidget *context,
                                                              const QList<SettingsOptionChoice> &options,
                                                              const QString &title,
                                                              const std::optional<QString> &message);

// An adaptive popover 380 wide on the surface colour (a bottom sheet in the compact layout, anchored
// at the tapped row in the wide layout): the title, the optional message, then one accessible
// button per option. A tap picks that option's value; dismissing gives none.
template<typename T>
qk::Future<std::optional<T>>
showSettingsOptionSheet(QWidget *context, const QList<SettingsOption<T>> &options, const QString &title,
                        const std::optional<QString> &message = std::nullopt)
{
    QList<SettingsOptionChoice> rows;
    QList<T> values;
    for (const auto &o : options) {
        rows.append({o.label, o.selected});
        values.append(o.value);
    }
    const qk::Future<std::optional<int>> picked =
        showSettingsOptionSheetIndexed(context, rows, title, message);
    qk::Promise<std::optional<T>> promise;
    picked.onFinished([picked, values, promise] {
        const std::optional<int> index = picked.hasError() ? std::nullopt : picked.result();
        if (index && *index >= 0 && *index < values.size())
            promise.setValue(std::optional<T>(values[*index]));
        else
            promise.setValue(std::optional<T>());
    });
    return promise.future();
}
