/*
 * Prepares what render tests draw and captures the result. A test adds its rows, applies the theme
 * of the row, may write covers for its views to load, and passes the finished widget to keep().
 */
#include "support/view_renders.h"

#include "app/theme/app_theme.h"

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <QWidget>

namespace ViewRenders {

void applyCoralTheme(bool dark)
{
    // A fixed locale keeps the themes the same whatever language the machine is set to.
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    // Both brightnesses are installed on each call, so the mode set next has its theme ready.
    AppThemeHost::instance().setThemes(AppTheme::forPalette(AppPalette::coral, Brightness::light, en),
                                       AppTheme::forPalette(AppPalette::coral, Brightness::dark, en));
    AppThemeHost::instance().setThemeMode(dark ? ThemeMode::dark : ThemeMode::light);
}

bool writeGradientCover(const QString &path, const QColor &from, const QColor &to, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, size, size);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(image.rect(), g);
    // Painting must end before the image is saved, while the painter still exists.
    p.end();
    return image.save(path);
}

bool writeSampleCovers(const QString &dataDir)
{
    // QImage::save() creates no folders. If this one cannot be made, the first cover fails to save
    // and the chain below stops with false.
    QDir(dataDir).mkpath(QStringLiteral("images"));
    const QString images = dataDir + QStringLiteral("/images/");
    return writeGradientCover(images + QStringLiteral("show-slow-english.png"), QColor(58, 125, 68),
                              QColor(20, 60, 90)) &&
           writeGradientCover(images + QStringLiteral("show-daily-news.png"), QColor(200, 120, 40),
                              QColor(120, 30, 60)) &&
           writeGradientCover(images + QStringLiteral("show-late-night.png"), QColor(40, 40, 120),
                              QColor(150, 60, 160)) &&
           writeGradientCover(images + QStringLiteral("show-ad-break.png"), QColor(220, 190, 60),
                              QColor(60, 140, 120));
}

// The result tells only whether the grab gave an image; whether the PNG could be saved does not
// change it.
bool keep(QWidget &widget, const QString &name)
{
    const QImage shot = widget.grab().toImage();
    if (shot.isNull())
        return false;
    const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        shot.save(dir + u'/' + name + QStringLiteral(".png"));
    }
    return true;
}

// Each row streams its values in the order the columns are declared, dark and then wide; a test
// fetches them by these names.
void addThemeAndLayoutRows()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("wide");
    for (bool dark : {false, true})
        for (bool wide : {false, true})
            QTest::addRow("%s-%s", dark ? "dark" : "light", wide ? "wide" : "compact") << dark << wide;
}

} // namespace ViewRenders
