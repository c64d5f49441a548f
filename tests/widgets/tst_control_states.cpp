// How the shared controls look while used: the glass hides what lies beneath it, the scroll bars are
// the program's own, and hover, press and keyboard focus show, visibly, in both themes.
#include "app/theme/app_theme.h"
#include "support/view_renders.h"
#include "widgets/app_style.h"
#include "widgets/backdrop_blur.h"
#include "widgets/interaction_states.h"
#include "widgets/shared_controls.h"
#include "widgets/view_theme.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

void applyTheme(bool dark)
{
    ViewRenders::applyCoralTheme(dark);
}

// The rows of a test run once in each theme.
void addThemeRows()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

double luminance(QRgb c)
{
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The spread of luminance over a rectangle of an image.
double luminanceSpread(const QImage &image, const QRect &area)
{
    double low = 1, high = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const double l = luminance(image.pixel(x, y));
            low = std::min(low, l);
            high = std::max(high, l);
        }
    return high - low;
}

// Text-like content at full contrast: thin stripes of the primary text colour on the page.
class Stripes : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.fillRect(rect(), t.tokens.pageBackground);
        for (int x = 0; x < width(); x += 4)
            p.fillRect(x, 0, 2, height(), t.tokens.textPrimary);
    }
};

} // namespace

class TestControlStates : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { AppStyle::install(); }

    // A step from black to white, blurred with sigma 24: half way at the edge, 84 % one sigma on.
    void blurIsGaussian()
    {
        QImage step(400, 48, QImage::Format_ARGB32_Premultiplied);
        step.fill(Qt::black);
        QPainter(&step).fillRect(200, 0, 200, 48, Qt::white);
        const QImage out = BackdropBlur::blurred(step, 24);
        const double scale = double(out.width()) / step.width();
        QVERIFY(scale < 1); // worked on a smaller copy
        auto at = [&](double x) {
            return qRed(out.pixel(int(std::lround(x * scale)), out.height() / 2)) / 255.0;
        };
        QVERIFY2(std::abs(at(200) - 0.5) < 0.08, qPrintable(QString::number(at(200))));
        QVERIFY2(std::abs(at(224) - 0.84) < 0.06, qPrintable(QString::number(at(224))));
        QVERIFY2(std::abs(at(176) - 0.16) < 0.06, qPrintable(QString::number(at(176))));
        QVERIFY(at(40) < 0.02 && at(360) > 0.98);
    }

    // Full-contrast stripes beneath a glass bar: through the glass they are one even tone.
    void glassHidesWhatLiesBeneath_data() { addThemeRows(); }
    void glassHidesWhatLiesBeneath()
    {
        QFETCH(bool, dark);
        applyTheme(dark);
        QWidget window;
        window.resize(430, 240);
        auto *stripes = new Stripes(&window);
        stripes->setGeometry(window.rect());
        auto *glass = new GlassSurface(new QWidget, 32, &window);
        glass->setGeometry(20, 100, 390, 64);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage shot = window.grab().toImage();
        const double outside = luminanceSpread(shot, QRect(20, 20, 390, 40));
        const double through = luminanceSpread(shot, QRect(60, 112, 310, 40));
        QVERIFY2(outside > 0.5, qPrintable(QString::number(outside)));
        // A translucent fill alone lets 8 to 18 % of the stripes' contrast through.
        QVERIFY2(through < 0.02 * outside + 0.005,
                 qPrintable(QStringLiteral("%1 through, %2 outside").arg(through).arg(outside)));
    }

    // The backdrop follows what scrolls beneath: as the window itself shows it (the screen's copy,
    // not a fresh render), the glass over a red part turns blue once a blue part scrolls under it.
    void glassFollowsWhatScrollsBeneath()
    {
        applyTheme(false);
        QWidget window;
        window.resize(300, 300);
        auto *area = new QScrollArea(&window);
        area->setGeometry(window.rect());
        area->setFrameShape(QFrame::NoFrame);
        auto *content = new QWidget;
        content->resize(300, 1200);
        auto *red = new QWidget(content);
        red->setGeometry(0, 0, 300, 600);
        red->setStyleSheet("background: #ff0000");
        auto *blue = new QWidget(content);
        blue->setGeometry(0, 600, 300, 600);
        blue->setStyleSheet("background: #0000ff");
        area->setWidget(content);
        auto *glass = new GlassSurface(new QWidget, 16, &window);
        glass->setGeometry(40, 120, 220, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto under = [&] {
            QCoreApplication::processEvents();
            const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
            return shown.pixelColor(150, 150);
        };
        const QColor overRed = under();
        area->verticalScrollBar()->setValue(700);
        const QColor overBlue = under();
        QVERIFY2(overRed.red() > overRed.blue() + 10, qPrintable(overRed.name()));
        QVERIFY2(overBlue.blue() > overBlue.red() + 10, qPrintable(overBlue.name()));
    }

    // Thin bars over the content: no arrow buttons, no room taken beside the content, a thumb that
    // widens under the pointer, in the theme's colours.
    void scrollBarsAreThinOverlays()
    {
        applyTheme(true);
        QScrollArea area;
        area.resize(300, 200);
        auto *tall = new QWidget;
        tall->setMinimumHeight(2000);
        area.setWidget(tall);
        area.setWidgetResizable(true);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        QScrollBar *bar = area.verticalScrollBar();
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(area.viewport()->width(), area.width() - 2 * area.frameWidth());
        QStyleOptionSlider option;
        option.initFrom(bar);
        option.orientation = Qt::Vertical;
        option.minimum = 0;
        option.maximum = 1800;
        option.pageStep = 200;
        option.sliderPosition = 0;
        option.rect = QRect(0, 0, AppStyle::kBarExtent, 200);
        QStyle *style = bar->style();
        for (auto sub : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine, QStyle::SC_ScrollBarFirst,
                         QStyle::SC_ScrollBarLast})
            QVERIFY(style->subControlRect(QStyle::CC_ScrollBar, &option, sub, bar).isEmpty());
        QCOMPARE(style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar).top(),
                 0);

        auto paintedColumns = [&](bool hovered) {
            option.state = hovered ? (option.state | QStyle::State_MouseOver)
                                   : (option.state & ~QStyle::State_MouseOver);
            QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter p(&image);
            style->drawComplexControl(QStyle::CC_ScrollBar, &option, &p, bar);
            p.end();
            int columns = 0;
            for (int x = 0; x < image.width(); ++x)
                columns += qAlpha(image.pixel(x, 16)) > 40 ? 1 : 0;
            return std::make_pair(columns, image.pixel(image.width() - 4, 16));
        };
        const auto [thin, thumbColour] = paintedColumns(false);
        const auto [wide, wideColour] = paintedColumns(true);
        Q_UNUSED(wideColour);
        QCOMPARE(thin, int(AppStyle::kThumbThin));
        QCOMPARE(wide, int(AppStyle::kThumbWide));
        // The thumb is the theme's secondary text colour, never a black or white outline.
        const QColor expected = ViewTheme::current().tokens.textSecondary;
        const QColor got = QColor::fromRgba(thumbColour);
        QVERIFY2(std::abs(got.hueF() - expected.hueF()) < 0.08 || expected.saturationF() < 0.1,
                 qPrintable(got.name(QColor::HexArgb)));
    }

    // The focus ring shows for focus from the keyboard only, and stands out from the page in
    // both themes; hover and press tint the row.
    void statesOfARow_data() { addThemeRows(); }
    void statesOfARow()
    {
        QFETCH(bool, dark);
        applyTheme(dark);
        QWidget page;
        page.resize(300, 60);
        auto *row = new AppRowButton(QStringLiteral("Episode 1"), &page);
        row->setGeometry(0, 8, 300, 44);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const InteractionStates *states = row->states();
        struct Case
        {
            Qt::FocusReason reason;
            bool visible;
        };
        for (const Case &c : {Case{Qt::MouseFocusReason, false}, Case{Qt::TabFocusReason, true},
                              Case{Qt::BacktabFocusReason, true}, Case{Qt::ActiveWindowFocusReason, false}}) {
            QFocusEvent in(QEvent::FocusIn, c.reason);
            QCoreApplication::sendEvent(row, &in);
            QCOMPARE(states->focusVisible(), c.visible);
            QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
            QCoreApplication::sendEvent(row, &out);
            QVERIFY(!states->focusVisible());
        }
        const QRgb background = ViewTheme::current().tokens.pageBackground.rgb();
        auto pixel = [&](QPoint at) {
            QImage image(row->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(background);
            row->render(&image);
            return image.pixel(at);
        };
        const QPoint ringAt(1, 22);
        const QPoint tintAt(150, 6);
        QCOMPARE(pixel(ringAt), background);
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(row, &in);
        QVERIFY2(contrast(pixel(ringAt), background) >= 2.5,
                 qPrintable(QString::number(contrast(pixel(ringAt), background))));

        QEvent leave(QEvent::Leave); // wherever the pointer started
        QCoreApplication::sendEvent(row, &leave);
        QCOMPARE(pixel(tintAt), background);
        QCursor::setPos(row->mapToGlobal(QPoint(150, 22)));
        QEvent enter(QEvent::HoverEnter);
        QCoreApplication::sendEvent(row, &enter);
        QVERIFY(states->hovered());
        const QRgb hovered = pixel(tintAt);
        QVERIFY(hovered != background);
        QTest::mousePress(row, Qt::LeftButton, {}, QPoint(150, 22));
        QVERIFY(states->pressed());
        const QRgb pressed = pixel(tintAt);
        QVERIFY(pressed != hovered);
        QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(150, 22));
        QVERIFY(!states->pressed());
        QVERIFY(!states->focusVisible()); // a click hides the ring again

        // The row scrolls away from a still pointer: no leave event comes, the tint goes anyway.
        row->move(0, 200);
        QVERIFY(!states->hovered());
        QCOMPARE(pixel(tintAt), background);
    }
};

QTEST_MAIN(TestControlStates)
#include "tst_control_states.moc"
