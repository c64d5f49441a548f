// Small pieces the settings pages share: plain labels in a text style and colour, the text and
// filled buttons of their dialogs and cards, and the toasts they show.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <optional>

class QLabel;
class QLayout;
class QPushButton;
class SettingsTile;
enum class SettingsGlyph;

// Outside text is always plain text.
QLabel *settingsLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
// A borderless button in the given colour with a hover tint.
QPushButton *settingsTextButton(const QString &text, const QColor &color, QWidget *parent = nullptr);
// A rounded filled button; height 0 keeps the natural height.
QPushButton *settingsFilledButton(const QString &text, const QColor &background, const QColor &foreground,
                                  QWidget *parent = nullptr, int height = 0);
// A toast titled with a translation key, replacing any toast still shown.
void showSettingsToast(QWidget *context, const QString &titleKey, const QString &message,
                       int durationMs = 2000);
// Removes every item of a layout, nested layouts included, deleting their widgets later.
void clearLayout(QLayout *layout);
// The text of a failure for the log.
QString errorTextOf(const std::exception_ptr &error);
// The HTTP status of an ApiException, when it is one and carries one.
std::optional<int> httpStatusOf(const std::exception_ptr &error);

// A rounded card in the settings section colour.
class SettingsCard : public QWidget
{
public:
    explicit SettingsCard(double radius = 16, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    double m_radius;
};

// A settings row keyed by name: the translated title, the trailing view (a chevron when null) and
// a tap action that receives the row (none: not tappable).
SettingsTile *settingsRow(SettingsGlyph icon, const QString &titleKey, const char *key, QWidget *trailing,
                          std::function<void(SettingsTile *)> onTap);
