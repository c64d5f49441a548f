// The settings rows and option sheet every settings page is built from: their rules, the sheet's
// answer, and renders in both themes and layouts (QUOKKA_VIEW_PNG_DIR keeps them).
#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "support/view_renders.h"
#include "widgets/overlay_route.h"
#include "widgets/settings_rows.h"
#include "widgets/view_theme.h"

#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

namespace {
QString S(const char *text)
{
    return QString::fromUtf8(text);
}
} // namespace

// Most tests work on the window that page() builds and shows, and reach its rows through the
// pointers in Page. The wrapping test lays out its own window because it needs an exact column
// width.
class TstSettingsRows : public QObject
{
    Q_OBJECT

    void applyTheme(bool dark) { ViewRenders::applyCoralTheme(dark); }

    // A window with one group; the accent row opens the sheet.
    struct Page
    {
        // Held by value, so the window and all rows inside it go when the Page goes. The pointers
        // below only refer to its children and must not be used after that.
        QWidget window;
        SettingsGroup *group = nullptr;
        SettingsTile *plain = nullptr;
        SettingsTile *value = nullptr;
        SettingsTile *toggle = nullptr;
        SettingsTile *danger = nullptr;
        // The value the switch row last reported. It starts true to match the initial state given
        // to makeSettingsSwitchTile.
        bool on = true;
    };
    // Returns null when the window is not exposed in time, so callers check the result before they
    // use it. The background colour is read here, so a theme has to be applied before the call.
    std::unique_ptr<Page> page(QSize size)
    {
        auto p = std::make_unique<Page>();
        p->window.resize(size);
        auto *layout = new QVBoxLayout(&p->window);
        layout->setContentsMargins(20, 16, 20, 16);
        p->plain = new SettingsTile(SettingsGlyph::globe, S("Language"));
        p->plain->setSubtitle(S("Follows the system"));
        p->plain->setOnTap([] {});
        p->value = new SettingsTile(SettingsGlyph::flag, S("Default accent"));
        // Deliberately longer than the label allows, so that rowRules can check the cut.
        p->value->setTrailing(new SettingsTrailingLabel(S("A very long value that cannot fit in the row")));
        p->value->setOnTap([] {});
        // The callback outlives this function, so it captures the address of the Page on the heap,
        // which stays the same when the unique_ptr is returned. A reference to the local p would
        // dangle.
        Page *raw = p.get();
        p->toggle = makeSettingsSwitchTile(SettingsGlyph::speaker, S("Auto-pronounce"), true, [raw](bool v) {
            raw->on = v;
            // Writes the reported value back to the switch. raw->toggle is assigned only once
            // makeSettingsSwitchTile has returned, so this relies on the callback coming from a
            // later click and not during construction.
            static_cast<SettingsSwitch *>(raw->toggle->trailing())->setChecked(v);
        });
        p->danger = new SettingsTile(SettingsGlyph::trash, S("Delete account"));
        p->danger->setDestructive(true);
        p->danger->setOnTap([] {});
        p->group = new SettingsGroup({p->plain, p->value, p->toggle, p->danger});
        layout->addWidget(p->group);
        layout->addStretch(1);
        p->window.setAutoFillBackground(true);
        QPalette pal = p->window.palette();
        pal.setColor(QPalette::Window, settingsBackgroundColor());
        p->window.setPalette(pal);
        p->window.show();
        if (!QTest::qWaitForWindowExposed(&p->window))
            return nullptr;
        return p;
    }

private slots:
    void initTestCase()
    {
        AppTranslator::instance().start(AppTranslations::instance().keys(),
                                        QLocale(QLocale::English, QLocale::UnitedStates));
        applyTheme(false);
    }

    void rowRules()
    {
        auto p = page({420, 500});
        QVERIFY(p);
        // No trailing view: a chevron. A switch row toggles from the row and from the switch.
        QVERIFY(qobject_cast<SettingsTrailingChevron *>(p->plain->trailing()));
        QVERIFY(p->plain->subtitle());
        // The value starts true: the click on the row makes it false, the click on the switch
        // makes it true again. If a click on the switch also reached the row, the value would flip
        // twice and end up false.
        QTest::mouseClick(p->toggle, Qt::LeftButton);
        QVERIFY(!p->on);
        QTest::mouseClick(p->toggle->trailing(), Qt::LeftButton);
        QVERIFY(p->on);
        // A tile without a tap action takes no focus and does nothing.
        SettingsTile lone(SettingsGlyph::book, S("Lone"));
        QCOMPARE(lone.focusPolicy(), Qt::NoFocus);
        QVERIFY(!lone.hasTapAction());
        // Hairlines between rows only; a group of one tile has none.
        QCOMPARE(p->group->hairlineCount(), 3);
        SettingsGroup one({new SettingsTile(SettingsGlyph::book, S("Only"))});
        QCOMPARE(one.hairlineCount(), 0);
        // The value is cut at kMaxTextWidth pixels with an ellipsis.
        auto *label = static_cast<SettingsTrailingLabel *>(p->value->trailing());
        QVERIFY(label->shownText().endsWith(QChar(0x2026)));
        // Measured with the label's own font, so the check holds for whatever font the platform
        // provides. The ellipsis counts towards the limit.
        QVERIFY(label->fontMetrics().horizontalAdvance(label->shownText()) <=
                SettingsTrailingLabel::kMaxTextWidth);
        SettingsTrailingLabel shortLabel(S("On"));
        QCOMPARE(shortLabel.shownText(), S("On"));
        // The longest choice a row shows stays whole.
        SettingsTrailingLabel tray(S("Minimize to System Tray"));
        QCOMPARE(tray.shownText(), S("Minimize to System Tray"));
        QVERIFY(p->danger->isDestructive());
    }

    // A row in a column narrower than its one-line width (the wide layout's list column) keeps
    // inside the column: its title wraps onto more lines, the value beside it stays whole and the
    // row grows to hold both; with room it is one line at the row height.
    void narrowColumnRowWraps_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("wraps");
        // The layout takes 20 pixels on each side, so the group gets 360 pixels here and 720 in
        // the next row.
        QTest::newRow("the wide layout's list column") << 400 << true;
        QTest::newRow("room for one line") << 760 << false;
    }
    void narrowColumnRowWraps()
    {
        QFETCH(int, width);
        QFETCH(bool, wraps);
        QWidget window;
        window.resize(width, 300);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(20, 16, 20, 16);
        auto *row = new SettingsTile(SettingsGlyph::crossedSquare, S("When Closing Window"));
        auto *value = new SettingsTrailingLabel(S("Minimize to System Tray"));
        row->setTrailing(value);
        row->setOnTap([] {});
        auto *group = new SettingsGroup({new SettingsTile(SettingsGlyph::book, S("Dictionary")), row});
        layout->addWidget(group);
        layout->addStretch(1);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Retried because the layout may still settle after the window is exposed.
        QTRY_COMPARE(group->width(), width - 40);
        // A minimum wider than the column would make the layout widen the window or push the row
        // past its edge, so the row has to be able to shrink this far.
        QVERIFY(group->minimumSizeHint().width() <= width - 40);
        QCOMPARE(row->width(), group->width());
        QCOMPARE(value->shownText(), S("Minimize to System Tray"));
        QLabel *title = row->titleLabel();
        const int oneLine = title->fontMetrics().height();
        // The title must be at least as tall as its text needs at the present width, otherwise the
        // last wrapped line would be cut off.
        QVERIFY2(
            title->height() >= title->heightForWidth(title->width()),
            qPrintable(
                QStringLiteral("%1 < %2").arg(title->height()).arg(title->heightForWidth(title->width()))));
        // One and a half line heights separates the two cases: with a 20 pixel line the limit is
        // 30, one line needs about 20 and two need about 40.
        QCOMPARE(title->heightForWidth(title->width()) > oneLine * 3 / 2, wraps);
        QVERIFY(row->height() >= 52);
        // The 20 pixels beyond the title have to remain when it wraps, so the row grows with the
        // text and does not eat into its padding.
        QVERIFY(row->height() >= title->height() + 20);
        // The value's rectangle is moved into the row's coordinates first, because its own
        // position is relative to its parent. It must lie wholly inside the row.
        QVERIFY(
            QRect(QPoint(0, 0), row->size()).contains(QRect(value->mapTo(row, QPoint(0, 0)), value->size())));
    }

    void optionSheetAnswers_data()
    {
        QTest::addColumn<int>("tap"); // -1: dismissed
        QTest::addColumn<int>("expected");
        // The tap is the option's position in the list, the expected number its value: position 2
        // is "Thirty" and answers 30.
        QTest::newRow("other option") << 2 << 30;
        // Tapping the option that is already chosen still answers with its value, which keeps it
        // distinct from dismissing the sheet.
        QTest::newRow("the selected option") << 0 << 10;
        QTest::newRow("dismissed") << -1 << -1;
    }
    void optionSheetAnswers()
    {
        QFETCH(int, tap);
        QFETCH(int, expected);
        auto p = page({420, 600});
        QVERIFY(p);
        const QList<SettingsOption<int>> options{
            {S("Ten"), true, 10}, {S("Twenty"), false, 20}, {S("Thirty"), false, 30}};
        const qk::Future<std::optional<int>> picked =
            showSettingsOptionSheet(p->value, options, S("Pick one"), S("A short note"));
        QTRY_VERIFY(p->window.findChild<QWidget *>(S("settings-option-sheet")));
        // The object name carries the position in the list, and option 0 is the one passed in as
        // selected.
        auto *first = p->window.findChild<QAbstractButton *>(S("settings-option-0"));
        QVERIFY(first->isCheckable() && first->isChecked());
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(first);
        QVERIFY(a);
        // Either role is accepted. What counts is that a screen reader is told the option can be
        // checked and that this one is.
        QVERIFY(a->role() == QAccessible::Button || a->role() == QAccessible::CheckBox);
        QVERIFY(a->state().checkable);
        QVERIFY(a->state().checked);
        if (tap >= 0) {
            QTest::mouseClick(
                p->window.findChild<QAbstractButton *>(QStringLiteral("settings-option-%1").arg(tap)),
                Qt::LeftButton);
        } else {
            // Closes the sheet without a choice. The future must finish all the same, or a caller
            // waiting for the answer would hang.
            for (auto *r : OverlayRoute::routesOn(&p->window))
                r->dismiss();
        }
        QTRY_VERIFY(picked.isReady());
        // An empty answer becomes -1, which is no option's value, so a dismissal cannot be
        // confused with a choice.
        QCOMPARE(picked.result().value_or(-1), expected);
    }

    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("wide");
        // The tag made here, such as "dark-compact", also becomes part of the picture's file name
        // in renders().
        for (bool dark : {false, true})
            for (bool wide : {false, true})
                QTest::newRow(qPrintable(
                    QStringLiteral("%1-%2").arg(dark ? "dark" : "light", wide ? "wide" : "compact")))
                    << dark << wide;
    }
    void renders()
    {
        QFETCH(bool, dark);
        QFETCH(bool, wide);
        // Comes before page(), which copies the background colour of the current theme into the
        // window's palette.
        applyTheme(dark);
        auto p = page(wide ? QSize(1100, 640) : QSize(420, 640));
        QVERIFY(p);
        const QList<SettingsOption<int>> options{{S("American English"), true, 0},
                                                 {S("British English"), false, 1}};
        (void)showSettingsOptionSheet(p->value, options, S("Default accent"));
        // Gives the sheet time to appear before the grab. Nothing here checks that it has arrived,
        // so a picture taken on a slow machine may catch it on the way.
        QTest::qWait(300);
        const QImage shot = p->window.grab().toImage();
        QVERIFY(!shot.isNull());
        const QString dir = qEnvironmentVariable("QUOKKA_VIEW_PNG_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            shot.save(QStringLiteral("%1/settings-rows-%2.png")
                          .arg(dir, QString::fromLatin1(QTest::currentDataTag())));
        }
        // The theme is shared by the whole program, so the light one set in initTestCase is put
        // back for whatever runs next.
        applyTheme(false);
    }
};

QTEST_MAIN(TstSettingsRows)
#include "tst_settings_rows.moc"
