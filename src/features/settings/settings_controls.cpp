/*
 * Builds the labels, buttons, cards, rows and toasts of the settings pages and holds their helpers
 * for emptying a layout and reading a stored exception. Colours are resolved when a label or
 * button is made, so those follow a theme change only by being built again, which the pages'
 * rebuilds do; SettingsCard looks its colour up at each paint instead.
 */
#include "features/settings/settings_controls.h"

#include "app/localization/translator.h"
#include "services/api/api_exception.h"
#include "widgets/app_snackbar.h"
#include "widgets/settings_rows.h"
#include "widgets/view_theme.h"

#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>

QLabel *settingsLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

QPushButton *settingsTextButton(const QString &text, const QColor &color, QWidget *parent)
{
    const ViewTheme t = ViewTheme::current();
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 8px 14px; color: %1;"
                                         " background: transparent; border-radius: 16px; font-weight: 600; }"
                                         "QPushButton:hover, QPushButton:focus { background: %2; }"
                                         "QPushButton:disabled { color: %3; }")
                              .arg(color.name(QColor::HexArgb),
                                   withOpacity(t.scheme.onSurface, 0.07).name(QColor::HexArgb),
                                   withOpacity(t.scheme.onSurface, 0.38).name(QColor::HexArgb)));
    return button;
}

QPushButton *settingsFilledButton(const QString &text, const QColor &background, const QColor &foreground,
                                  QWidget *parent, int height)
{
    const ViewTheme t = ViewTheme::current();
    auto *button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    // The corner radius is at most half the height: 40 gives 14, 20 gives 10, and the natural
    // height gets 16.
    const int radius = height > 0 ? std::min(14, height / 2) : 16;
    // The first arg() call fills %1 to %4 at once; each later one fills the lowest number left, so
    // the radius must come before the disabled text colour to land in %5.
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; padding: 8px 18px; color: %1; background: %2;"
                       " border-radius: %5px; font-weight: 700; }"
                       "QPushButton:hover, QPushButton:focus { background: %3; }"
                       "QPushButton:disabled { background: %4; color: %6; }")
            .arg(foreground.name(QColor::HexArgb), background.name(QColor::HexArgb),
                 blendOver(background, foreground, 0.12).name(QColor::HexArgb),
                 withOpacity(t.scheme.onSurface, 0.12).name(QColor::HexArgb))
            .arg(radius)
            .arg(withOpacity(t.scheme.onSurface, 0.45).name(QColor::HexArgb)));
    if (height > 0)
        button->setFixedHeight(height);
    return button;
}

void showSettingsToast(QWidget *context, const QString &titleKey, const QString &message, int durationMs)
{
    SnackbarOptions options;
    options.title = trKey(titleKey);
    options.durationMs = durationMs;
    options.closePrevious = true;
    showAppSnackbar(context, message, options);
}

// takeAt() hands over the item, which is deleted here; a widget is not deleted with its item and
// needs its own call.
void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // A rebuild may start from a signal of the very widget being removed, so deletion
            // waits for the event loop. Hiding it now keeps it from showing among the new rows
            // until then.
            w->hide();
            w->deleteLater();
        }
        // A nested layout is its own item, so it is emptied first and then deleted as the item
        // below.
        if (QLayout *inner = item->layout())
            clearLayout(inner);
        delete item;
    }
}

// The pointer must hold an exception, since rethrowing a null one is undefined. The ApiException
// handler stands first so that its toString() is used rather than what().
QString errorTextOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// Has the same precondition as errorTextOf(); a failure of another type gives no status.
std::optional<int> httpStatusOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ApiException &e) {
        return e.statusCode;
    } catch (...) {
        return std::nullopt;
    }
}

SettingsCard::SettingsCard(double radius, QWidget *parent)
    : QWidget(parent)
    , m_radius(radius)
{
    followTheme(this);
}

void SettingsCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(settingsSectionColor());
    p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

SettingsTile *settingsRow(SettingsGlyph icon, const QString &titleKey, const char *key, QWidget *trailing,
                          std::function<void(SettingsTile *)> onTap)
{
    auto *row = new SettingsTile(icon, trKey(titleKey));
    row->setObjectName(QString::fromLatin1(key));
    if (trailing)
        row->setTrailing(trailing);
    if (onTap) {
        // The row stores this callback itself, so it captures a guarded pointer and not an owning
        // one; onTap is never called with a row that is gone.
        QPointer<SettingsTile> guarded(row);
        row->setOnTap([guarded, onTap] {
            if (guarded)
                onTap(guarded);
        });
    }
    return row;
}
