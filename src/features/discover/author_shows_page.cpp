#include "features/discover/author_shows_page.h"

#include "app/layout/adaptive_layout.h"
#include "app/localization/translator.h"
#include "app/nav/app_nav.h"
#include "app/theme/podcast_tokens.h"
#include "features/discover/discover_page.h"
#include "features/discover/discover_page_support.h"
#include "features/discover/discover_shared_views.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "services/api/podcast_api.h"
#include "services/logger/app_logger.h"
#include "widgets/app_icons.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

constexpr int kContentBottomInset = 140;

// A cover over its title, two lines at most; the whole tile opens the show.
class ShowGridItem : public QWidget
{
public:
    ShowGridItem(const AuthorShowItem &item, double tileWidth)
        : m_title(item.title)
        , m_tileWidth(tileWidth)
        , m_cover(new ShowCover(item.coverUrl, tileWidth, 18, false, this))
    {
        setObjectName(QStringLiteral("author-show-tile-") + item.showId);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_cover->setGeometry(0, 0, int(tileWidth), int(tileWidth));
        followTheme(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QFont font = showGridTitleFont();
        p.setFont(font);
        p.setPen(ViewTheme::current().scheme.onSurface);
        const QFontMetrics fm(font);
        const QRect box(0, int(m_tileWidth) + 8, width(), 2 * fm.lineSpacing());
        // Two lines: wrap at words, elide what is left.
        QString first = m_title, second;
        if (fm.horizontalAdvance(m_title) > width()) {
            int cut = int(m_title.size());
            while (cut > 0 && fm.horizontalAdvance(m_title.left(cut)) > width())
                --cut;
            const int space = int(m_title.left(cut).lastIndexOf(u' '));
            if (space > 0)
                cut = space;
            first = m_title.left(cut);
            second = fm.elidedText(m_title.mid(cut).trimmed(), Qt::ElideRight, width());
        }
        p.drawText(QRect(box.left(), box.top(), box.width(), fm.lineSpacing()), Qt::AlignLeft, first);
        if (!second.isEmpty())
            p.drawText(QRect(box.left(), box.top() + fm.lineSpacing(), box.width(), fm.lineSpacing()),
                       Qt::AlignLeft, second);
    }

private:
    QString m_title;
    double m_tileWidth;
    ShowCover *m_cover;
};

// The hover tint over a tile, reacting to a tap anywhere on it.
class TileButton : public HoverHighlight
{
public:
    TileButton(QWidget *tile, QString showId)
        : HoverHighlight(tile, 18)
        , m_showId(std::move(showId))
    {
        setObjectName(QStringLiteral("author-show-") + m_showId);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            open();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Space)
            open();
        else
            HoverHighlight::keyPressEvent(e);
    }

private:
    void open() { (void)AppNav::pushInTab(QStringLiteral("/show"), AppNav::kDiscoverNav, m_showId); }
    QString m_showId;
};

} // namespace

AuthorShowsPage::AuthorShowsPage(const std::optional<QString> &author, QWidget *parent)
    : QWidget(parent)
    , m_author(author.value_or(QString()))
    , m_body(new QStackedWidget)
{
    setObjectName(QStringLiteral("author-shows-page"));
    auto *column = new QWidget;
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto *bar = new PageBackBar(nullptr, std::nullopt, false);
    connect(bar, &PageBackBar::backRequested, this,
            [this] { DiscoverPageSupport::popEnclosingNavigator(this); });
    auto *barRow = new QHBoxLayout;
    barRow->setContentsMargins(12, 4, 12, 4);
    barRow->addWidget(bar);
    stack->addLayout(barRow);
    auto *title = new QLabel;
    title->setObjectName(QStringLiteral("author-shows-title"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(TextStyles::font(TextStyles::Role::titleLarge, QFont::ExtraBold));
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    title->setContentsMargins(20, 4, 20, 12);
    title->setText(m_author);
    followTheme(title, [title] {
        QPalette pal = title->palette();
        pal.setColor(QPalette::WindowText, ViewTheme::current().scheme.onSurface);
        title->setPalette(pal);
    });
    {
        QPalette pal = title->palette();
        pal.setColor(QPalette::WindowText, ViewTheme::current().scheme.onSurface);
        title->setPalette(pal);
    }
    stack->addWidget(title);
    stack->addWidget(m_body, 1);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new AdaptiveContentWidth(column));
    followTheme(this);
    load();
}

AuthorShowsPage::~AuthorShowsPage()
{
    *m_alive = false;
}

std::optional<QString> AuthorShowsPage::readAuthor(const QVariant &arguments)
{
    if (arguments.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = arguments.toString();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QList<AuthorShowItem> AuthorShowsPage::shownItems() const
{
    const bool minor = discoverMinorModeEnabled();
    QList<AuthorShowItem> out;
    for (const AuthorShowItem &s : m_shows)
        if (!minor || !s.isExplicit())
            out << s;
    return out;
}

void AuthorShowsPage::load()
{
    if (m_author.isEmpty()) {
        m_loading = false;
        m_shows.clear();
        rebuild();
        return;
    }
    m_loading = true;
    m_error.reset();
    rebuild();
    auto *api = qk::Registry::instance().tryFind<PodcastApi>();
    if (!api) {
        m_loading = false;
        m_error = trKey(QStringLiteral("authorShows.error"));
        rebuild();
        return;
    }
    const int generation = ++m_generation;
    const qk::Future<QList<AuthorShowItem>> request = api->listShowsByAuthor(m_author);
    std::weak_ptr<bool> alive = m_alive;
    const QString author = m_author;
    request.onFinished([this, alive, request, generation, author] {
        const auto held = alive.lock();
        if (!held || !*held || generation != m_generation)
            return;
        if (request.hasError()) {
            AppLogger::instance().w(QStringLiteral("Load author shows failed author=") + author,
                                    AppLogger::describe(request.error()));
            m_error = trKey(QStringLiteral("authorShows.error"));
        } else {
            m_shows = request.result();
        }
        m_loading = false;
        rebuild();
    });
}

void AuthorShowsPage::rebuild()
{
    while (m_body->count() > 0) {
        QWidget *w = m_body->widget(0);
        m_body->removeWidget(w);
        w->deleteLater();
    }
    m_scroll = nullptr;
    m_grid = nullptr;
    m_tiles.clear();
    m_laidOutWidth = -1;
    QWidget *shown;
    if (m_loading) {
        shown = new AppLoadingState;
    } else if (m_error) {
        auto *error = new AppErrorState(*m_error, [this] { load(); });
        error->setObjectName(QStringLiteral("author-shows-error"));
        shown = error;
    } else if (shownItems().isEmpty()) {
        auto *empty = new AppEmptyState(trKey(QStringLiteral("authorShows.empty")),
                                        AppIcons::icon(AppIcons::Glyph::tray));
        empty->setObjectName(QStringLiteral("author-shows-empty"));
        shown = empty;
    } else {
        m_scroll = new QScrollArea;
        m_scroll->setObjectName(QStringLiteral("author-shows-grid"));
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->viewport()->setAutoFillBackground(false);
        m_grid = new QWidget;
        m_grid->setAutoFillBackground(false);
        m_scroll->setWidget(m_grid);
        m_scroll->viewport()->installEventFilter(this);
        shown = m_scroll;
    }
    m_body->addWidget(shown);
    layoutGrid();
}

void AuthorShowsPage::layoutGrid()
{
    if (!m_scroll || !m_grid)
        return;
    const int available = m_scroll->viewport()->width();
    if (available == m_laidOutWidth)
        return;
    m_laidOutWidth = available;
    const ShowGridLayout g = showGridDelegate(this, available - 40);
    qDeleteAll(m_tiles);
    m_tiles.clear();
    const QList<AuthorShowItem> items = shownItems();
    for (int i = 0; i < items.size(); ++i) {
        auto *tile = new TileButton(new ShowGridItem(items[i], g.tileWidth), items[i].showId);
        tile->setParent(m_grid);
        const int row = i / g.columns, column = i % g.columns;
        tile->setGeometry(int(20 + column * (g.tileWidth + g.columnSpacing)),
                          int(4 + row * (g.tileHeight + g.rowSpacing)), int(g.tileWidth), int(g.tileHeight));
        tile->show();
        m_tiles << tile;
    }
    const int rows = int((items.size() + g.columns - 1) / g.columns);
    m_grid->resize(available,
                   int(4 + rows * g.tileHeight + std::max(0, rows - 1) * g.rowSpacing) + kContentBottomInset);
}

void AuthorShowsPage::resizeEvent(QResizeEvent *)
{
    layoutGrid();
}

bool AuthorShowsPage::eventFilter(QObject *watched, QEvent *event)
{
    if (m_scroll && watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        layoutGrid();
    return QWidget::eventFilter(watched, event);
}

void AuthorShowsPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), PodcastTokens::of(this).pageBackground);
}
