// The panel is sized in logical pixels: at a scale of 1.5 it is 600 device pixels wide, and the
// device points the plug-in hands over (the X pointer's) are placed and hit-tested as such.
#include "host/plugins/screen_lookup/screen_lookup_panel.h"
#include "support/web_test_main.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScreen>

namespace {

struct QuietDelegate : ScreenLookupPanel::Delegate
{
    void onPanelSend(const QString &, const nlohmann::json &) override {}
    void onPanelDismissed() override {}
    void onPanelShown(bool) override {}
    void onPanelLoadResource(const QString &,
                             std::function<void(std::optional<ScreenLookupPanel::Resource>)> done) override
    {
        done(std::nullopt);
    }
    void openExternal(const QString &) override {}
};

// The window's rectangle as the X server has it, in device pixels.
QRect xGeometry(WId window)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QString::number(window)});
    if (!xdotool.waitForFinished())
        return {};
    const QString out = QString::fromUtf8(xdotool.readAllStandardOutput());
    const auto position = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(out);
    const auto size = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(out);
    if (!position.hasMatch() || !size.hasMatch())
        return {};
    return QRect(position.captured(1).toInt(), position.captured(2).toInt(), size.captured(1).toInt(),
                 size.captured(2).toInt());
}

} // namespace

class TstScreenLookupPanelScaleX11 : public QObject
{
    Q_OBJECT

private slots:
    void panelIsSizedInLogicalPixels()
    {
        QCOMPARE(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.5);
        QuietDelegate delegate;
        ScreenLookupPanel panel(&delegate);
        panel.showLoading(QStringLiteral("harbour"), QPoint(300, 300));
        QWidget *window = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == u"screenLookupPanel")
                window = w;
        QVERIFY(window);
        // Revealed after the short wait even when the page says nothing.
        QTRY_VERIFY(QGuiApplication::primaryScreen()->geometry().contains(window->geometry()));
        // 120 logical pixels high until the page reports its own height: let it settle.
        QTest::qWait(1000);
        QTRY_COMPARE(xGeometry(window->winId()).size(), QSize(600, qRound(window->height() * 1.5)));
        const QRect device = xGeometry(window->winId());
        // Beside the device point 300,300: 18 right, 24 below, in device pixels.
        QCOMPARE(device.topLeft(), QPoint(318, 324));
        QCOMPARE(panel.visibleScreenRects(), QList<QRect>{device});
        QVERIFY(panel.containsPoint(device.bottomRight()));
        QVERIFY(!panel.containsPoint(QPoint(318 + 600, 324)));
    }
};

int main(int argc, char **argv)
{
    qputenv("QT_SCALE_FACTOR", "1.5");
    prepareWebEngineForTests();
    QApplication app(argc, argv);
    TstScreenLookupPanelScaleX11 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screen_lookup_panel_scale_x11.moc"
