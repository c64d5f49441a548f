// The centred page column inside a scroll area as the pages use it: content that grows after the
// first layout (rows added, a hidden block shown, wrapped text given more words) makes the scroll
// range taller, and no row is squeezed below the height it asks for.
#include "features/settings/settings_page.h"
#include "widgets/app_style.h"
#include "widgets/layout/adaptive_layout.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// A row that asks for a fixed height, as the settings rows do.
class Row : public QWidget
{
public:
    explicit Row(int height)
        : m_height(height)
    {
        setObjectName(QStringLiteral("row"));
    }
    QSize sizeHint() const override { return {200, m_height}; }
    QSize minimumSizeHint() const override { return {40, m_height / 2}; }

private:
    int m_height;
};

// The settings tab's page frame around a column that the test fills.
class GrowingSettingsPage : public SettingsPage
{
public:
    GrowingSettingsPage()
        : SettingsPage(QStringLiteral("growing-page"), QStringLiteral("settings.about"))
    {
        rebuildNow();
    }
    std::function<void(QVBoxLayout *)> fill;

protected:
    void rebuild() override
    {
        if (fill)
            fill(column());
    }
};

// One way to host the column: its scroll area and the column's layout to grow.
struct Host
{
    std::unique_ptr<QWidget> window;
    QScrollArea *scroll = nullptr;
    QVBoxLayout *column = nullptr;
};

Host bareScrollArea()
{
    Host host;
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto *body = new QWidget;
    host.column = new QVBoxLayout(body);
    host.column->setContentsMargins(20, 12, 20, 140);
    host.column->setSpacing(0);
    scroll->setWidget(new AdaptiveContentWidth(body));
    host.scroll = scroll;
    host.window.reset(scroll);
    return host;
}

Host settingsPage()
{
    Host host;
    auto *page = new GrowingSettingsPage;
    host.scroll = page->scrollArea();
    host.column = page->column();
    host.window.reset(page);
    return host;
}

QList<Row *> rowsOf(const Host &host)
{
    return host.scroll->widget()->findChildren<Row *>(QStringLiteral("row"));
}

} // namespace

class TstAdaptiveContentWidth : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { AppStyle::install(); }

    void growingContentGrowsTheScrollRange_data()
    {
        QTest::addColumn<bool>("settingsFrame");
        QTest::addColumn<QString>("growth");
        for (const bool frame : {false, true})
            for (const char *growth : {"rows added", "hidden block shown", "wrapped text grows"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(frame ? "settings page" : "scroll area",
                                                                      QString::fromLatin1(growth))))
                    << frame << QString::fromLatin1(growth);
    }
    void growingContentGrowsTheScrollRange()
    {
        QFETCH(bool, settingsFrame);
        QFETCH(QString, growth);
        Host host = settingsFrame ? settingsPage() : bareScrollArea();
        host.window->resize(480, 600);
        for (int i = 0; i < 8; ++i)
            host.column->addWidget(new Row(56));
        auto *hidden = new QWidget;
        auto *hiddenColumn = new QVBoxLayout(hidden);
        hiddenColumn->setContentsMargins(0, 0, 0, 0);
        hiddenColumn->setSpacing(0);
        for (int i = 0; i < 6; ++i)
            hiddenColumn->addWidget(new Row(56));
        hidden->hide();
        host.column->addWidget(hidden);
        auto *text = new QLabel(QStringLiteral("Short."));
        text->setWordWrap(true);
        host.column->addWidget(text);
        host.window->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.window.get()));
        QScrollBar *bar = host.scroll->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0);
        const int before = bar->maximum();

        int added = 0;
        if (growth == QLatin1String("rows added")) {
            for (int i = 0; i < 6; ++i)
                host.column->insertWidget(0, new Row(56));
            added = 6 * 56;
        } else if (growth == QLatin1String("hidden block shown")) {
            hidden->show();
            added = 6 * 56;
        } else {
            const int oneLine = text->height();
            text->setText(QStringLiteral("Many words that wrap. ").repeated(60));
            added = text->heightForWidth(text->width()) - oneLine;
            QVERIFY(added > 100);
        }
        QTRY_COMPARE(bar->maximum(), before + added);
        for (Row *row : rowsOf(host))
            if (row->isVisible())
                QCOMPARE(row->height(), row->sizeHint().height());
        QCOMPARE(text->height(), text->heightForWidth(text->width()));
        // Scrolled to the end, the last item stands the bottom inset above the viewport's edge.
        bar->setValue(bar->maximum());
        const QPoint end = text->mapTo(host.scroll->viewport(), QPoint(0, text->height()));
        QCOMPARE(host.scroll->viewport()->height() - end.y(), 140);
    }

    // The column is at most 700 wide and centred; narrower views give it their whole width.
    void columnIsCentredAndCapped_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columnWidth");
        QTest::newRow("compact") << 480 << 480;
        QTest::newRow("exactly the cap") << 700 << 700;
        QTest::newRow("wide") << 1100 << 700;
    }
    void columnIsCentredAndCapped()
    {
        QFETCH(int, width);
        QFETCH(int, columnWidth);
        auto *body = new QWidget;
        auto *column = new QVBoxLayout(body);
        column->addWidget(new Row(40));
        AdaptiveContentWidth centred(body);
        centred.resize(width, 300);
        centred.show();
        QVERIFY(QTest::qWaitForWindowExposed(&centred));
        QTRY_COMPARE(body->width(), columnWidth);
        QCOMPARE(body->x(), (width - columnWidth) / 2);
        QCOMPARE(body->height(), 300);
        QVERIFY(centred.sizeHint().width() <= AdaptiveContentWidth::kMaxWidth);
    }

    void shellContentBottomInsetLeavesRoomForTheFloatingBars()
    {
        QWidget page;
        QCOMPARE(shellContentBottomInset(&page), 140);
        QCOMPARE(shellContentBottomInset(nullptr), 140);
        // A page outside the shell's tab navigators keeps its own room.
        QCOMPARE(pageBottomInset(&page, 20), 20);
        QWidget navigator;
        AdaptiveLayoutContext::markAsNavigator(&navigator);
        auto *inTab = new QWidget(&navigator);
        QCOMPARE(pageBottomInset(inTab, 20), 140);
    }
};

QTEST_MAIN(TstAdaptiveContentWidth)
#include "tst_adaptive_content_width.moc"
