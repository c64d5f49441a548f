/*
 * Asks the server for one author's shows and fills a stacked widget with one view at a time.
 * load() changes the state (loading flag, error text, show list) and calls rebuild() after it, and
 * rebuild() derives the view from that state. The reply comes later through a callback, which
 * checks a life flag and a generation number before it touches the page. A minor mode change runs
 * rebuild() without a new request, because explicit shows stay in the stored list and are filtered
 * when it is read.
 */
#include "features/discover/author_shows_page.h"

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
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {} // namespace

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
    // An ignored width hint keeps a long author name from forcing a minimum width on the page.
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
    followMinorMode(this, [this] { rebuild(); });
    load();
}

// The reply callback may outlive the page; it returns early once this flag is false or its owner
// is gone.
AuthorShowsPage::~AuthorShowsPage()
{
    *m_alive = false;
}

// The type is compared exactly, so a number is refused although QVariant could turn it into text.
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
    // Without an author there is nothing to ask for, so the page goes straight to the empty view.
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
    // Calling load() again outdates the earlier request: with generations 1 and 2 running, the
    // reply to 1 finds m_generation at 2 and returns, leaving the loading view to request 2.
    const int generation = ++m_generation;
    const qk::Future<QList<AuthorShowItem>> request = api->listShowsByAuthor(m_author);
    std::weak_ptr<bool> alive = m_alive;
    const QString author = m_author;
    request.onFinished([this, alive, request, generation, author] {
        const auto held = alive.lock();
        // The life test has to come first, since reading m_generation already goes through this.
        if (!held || !*held || generation != m_generation)
            return;
        if (request.hasError()) {
            AppLogger::instance().w(QStringLiteral("Load author shows failed author=") + author,
                                    AppLogger::describe(request.error()));
            // m_shows keeps its former content here; the error view still wins because rebuild()
            // tests m_error before the list.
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
    // removeWidget() only takes the view out of the stack, so it is deleted separately. The
    // deletion is deferred because the error view's retry callback leads through load() to this
    // loop and may still be running inside the view being removed.
    while (m_body->count() > 0) {
        QWidget *w = m_body->widget(0);
        m_body->removeWidget(w);
        w->deleteLater();
    }
    // The old grid goes with its view; the pointer is set again only when a new grid is built
    // below.
    m_grid = nullptr;
    QWidget *shown;
    if (m_loading) {
        shown = new AppLoadingState;
    } else if (m_error) {
        auto *error = new AppErrorState(*m_error, [this] { load(); });
        error->setObjectName(QStringLiteral("author-shows-error"));
        shown = error;
    } else if (shownItems().isEmpty()) {
        auto *empty = new AppEmptyState(trKey(QStringLiteral("authorShows.empty")),
                                        Glyphs::icon(AppIcons::Glyph::tray));
        empty->setObjectName(QStringLiteral("author-shows-empty"));
        shown = empty;
    } else {
        m_grid = new ShowGridView(
            QStringLiteral("author-show"),
            [](const QString &id) {
                (void)AppNav::pushInTab(QStringLiteral("/show"), AppNav::kDiscoverNav, id);
            },
            shellContentBottomInset(this));
        QList<ShowGridEntry> entries;
        for (const AuthorShowItem &item : shownItems())
            entries.append({item.showId, item.title, item.coverUrl});
        m_grid->setEntries(entries);
        shown = m_grid;
    }
    m_body->addWidget(shown);
}

void AuthorShowsPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), PodcastTokens::of(this).pageBackground);
}
