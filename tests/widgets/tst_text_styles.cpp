// Page text follows the desktop's text scale in full; chrome caps it at 1.3. The row heights the
// library and the discover pages measure from their styles follow the scale too, also after the
// application font changed under them.
#include "features/discover/discover_page.h"
#include "features/discover/mine_view.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/text_styles.h"

#include <QApplication>
#include <QTest>

#include <cmath>

using TextStyles::Role;

class TestTextStyles : public QObject
{
    Q_OBJECT
    QFont m_saved;

    static void setDesktopScale(double scale)
    {
        QFont font = QApplication::font();
        font.setPointSizeF(kThemeBasePointSize * scale);
        QApplication::setFont(font);
    }

private Q_SLOTS:
    void initTestCase() { m_saved = QApplication::font(); }
    void cleanup() { QApplication::setFont(m_saved); }

    void pageTextFollowsTheDesktopScale_data()
    {
        QTest::addColumn<double>("scale");
        QTest::newRow("a smaller font reads as the base") << 0.8;
        QTest::newRow("the base") << 1.0;
        QTest::newRow("just under the chrome cap") << 1.2;
        QTest::newRow("one and a half") << 1.5;
        QTest::newRow("twice") << 2.0;
    }
    void pageTextFollowsTheDesktopScale()
    {
        QFETCH(double, scale);
        setDesktopScale(1.0);
        const int rowAtBase = MineEpisodeRow::fixedHeight();
        const int cardAtBase = episodeRowHeight();
        setDesktopScale(scale);
        scale = std::max(scale, 1.0);
        const double chromeScale = std::min(scale, 1.3);
        // Page styles are not capped; chrome styles are.
        const struct
        {
            Role role;
            int px;
        } styles[] = {{Role::headlineSmall, 24},
                      {Role::titleLarge, 22},
                      {Role::bodyMedium, 14},
                      {Role::bodySmall, 12},
                      {Role::labelSmall, 11}};
        for (const auto &s : styles) {
            QCOMPARE(TextStyles::font(s.role).pixelSize(), int(std::lround(s.px * scale)));
            QCOMPARE(TextStyles::chrome(s.role).pixelSize(), int(std::lround(s.px * chromeScale)));
        }
        // The weight asked for wins over the style's.
        QCOMPARE(TextStyles::font(Role::bodySmall, QFont::Bold).weight(), QFont::Bold);
        // Rows measured from the styles grow and shrink with them, never kept from an earlier font.
        const int row = MineEpisodeRow::fixedHeight();
        const int card = episodeRowHeight();
        if (scale > 1) {
            QVERIFY(row > rowAtBase);
            QVERIFY(card > cardAtBase);
        } else {
            QCOMPARE(row, rowAtBase);
            QCOMPARE(card, cardAtBase);
        }
        // The cover's 52 plus 24 is the least a card is.
        QVERIFY(card >= 76);
    }
};

QTEST_MAIN(TestTextStyles)
#include "tst_text_styles.moc"
