/*
 * Shows the logger's records as coloured tiles in a scrolling list, with buttons that copy or
 * clear them. AppLogModel keeps a snapshot of the records and reloads it whenever the logger's
 * revision changes; the model reset then makes the page choose between the list and the empty
 * label. The delegate measures and paints each tile from the model's text and level roles. Copy
 * and clear go straight to the logger, so the model is only ever changed by its own reload.
 */
#include "features/settings/app_log_page.h"

#include "app/localization/translator.h"
#include "app/theme/app_theme.h"
#include "app/theme/podcast_tokens.h"
#include "services/logger/app_logger.h"
#include "widgets/app_snackbar.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/plain_tool_tip.h"
#include "widgets/shared_controls.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The gap belongs to the row: sizeHint() adds it to the height and paint() leaves it blank under
// the tile.
constexpr int kTileGap = 6;
constexpr int kSideInset = 12;
constexpr int kBorder = 3;
constexpr int kRadius = 8;
constexpr int kTextPadding = 10;
// Factor on the font height. sizeHint() and paint() must round it the same way, or the text of
// long records drifts out of its tile.
constexpr double kLineHeight = 1.35;
// The shell's floating bars cover the bottom of the content by this much.

// Material palette: red A200, orange A200, blue A200, green 500.
QColor levelColour(LogLevel level)
{
    // There is no default case; a number outside these levels, possible because paint() casts the
    // role from an int, ends at the gray below.
    switch (level) {
    case LogLevel::Error:
        return QColor(0xFF, 0x52, 0x52);
    case LogLevel::Warning:
        return QColor(0xFF, 0xAB, 0x40);
    case LogLevel::Info:
        return QColor(0x44, 0x8A, 0xFF);
    case LogLevel::Debug:
        return QColor(0x4C, 0xAF, 0x50);
    }
    return QColor(Qt::gray);
}

// Shared by measuring and painting, since row heights only fit when both use the same font.
QFont monospace()
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(9);
    return f;
}

// Paints one record as a tile: the level colour at 8 % behind the text, a 3 px bar on the left.
class LogTileDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The width of 0 asks for no horizontal room, as paint() elides each line to the width the row
    // gets. With a font height of 15, a line takes ceil(15 * 1.35) = 21, so a two-line record
    // needs 2 * 21 + 2 * 10 + 6 = 68.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString text = index.data(Qt::DisplayRole).toString();
        const QFontMetrics fm(monospace());
        // This matches the split in paint(), which keeps empty parts: empty text counts as one
        // line, and a trailing newline adds one.
        const int lines = int(text.count(u'\n')) + 1;
        const int lineHeight = int(std::ceil(fm.height() * kLineHeight));
        Q_UNUSED(option)
        return QSize(0, lines * lineHeight + 2 * kTextPadding + kTileGap);
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const auto level = LogLevel(index.data(AppLogModel::LevelRole).toInt());
        const QColor colour = levelColour(level);
        QRect tile = option.rect.adjusted(0, 0, 0, -kTileGap);
        // The clip set below must not reach the next rows, so the painter's state is saved here
        // and restored at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(tile, kRadius, kRadius);
        // Clipping to the rounded shape lets the plain rectangles below, the left bar included,
        // follow the corners.
        p->setClipPath(shape);
        QColor fill = colour;
        fill.setAlphaF(0.08);
        p->fillRect(tile, fill);
        // This second coat lies over the first: 8 % and then 12 % give about 19 % of the level
        // colour.
        if (option.state & QStyle::State_Selected) {
            QColor selected = colour;
            selected.setAlphaF(0.12);
            p->fillRect(tile, selected);
        }
        p->fillRect(QRect(tile.left(), tile.top(), kBorder, tile.height()), colour);
        p->setFont(monospace());
        p->setPen(PodcastTokens::of(nullptr).textPrimary);
        const QFontMetrics fm(p->font());
        const int lineHeight = int(std::ceil(fm.height() * kLineHeight));
        // drawText() takes a baseline. The extra line height is split above and below the glyphs:
        // with 21 for a font height of 15, the text starts 3 below the padding, plus the ascent.
        int y = tile.top() + kTextPadding + (lineHeight - fm.height()) / 2 + fm.ascent();
        const int x = tile.left() + kBorder + kTextPadding;
        for (const QString &line : index.data(Qt::DisplayRole).toString().split(u'\n')) {
            // Lines never wrap, because the row height counts newlines only; a longer line is cut
            // with an ellipsis.
            p->drawText(x, y, fm.elidedText(line, Qt::ElideRight, tile.right() - x - kTextPadding));
            y += lineHeight;
        }
        p->restore();
    }
};

// The list copies the selected record's text with the platform's copy shortcut.
class LogListView : public QListView
{
public:
    using QListView::QListView;
    // setViewportMargins() is protected in Qt, so this passes it on to the page.
    void setInsets(int left, int top, int right, int bottom) { setViewportMargins(left, top, right, bottom); }

protected:
    // Without a current row, and for all other keys, the base class decides, which keeps arrow-key
    // navigation working.
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->matches(QKeySequence::Copy) && currentIndex().isValid()) {
            QApplication::clipboard()->setText(currentIndex().data(Qt::DisplayRole).toString());
            return;
        }
        QListView::keyPressEvent(event);
    }
};

} // namespace

AppLogModel::AppLogModel(AppLogger &logger, QObject *parent)
    : QAbstractListModel(parent)
    , m_logger(logger)
{
    // Loads the records that already exist, so the list does not wait for the next revision.
    reload();
    m_logger.revision.listen(this, [this] { reload(); });
}

// A full reset also makes attached views drop their selection and current row, so a record that
// arrives while one is selected clears that selection.
void AppLogModel::reload()
{
    beginResetModel();
    m_records = m_logger.records();
    endResetModel();
}

// A flat list: a valid parent is a record, and records have no children.
int AppLogModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_records.size());
}

// Rows run against the stored order: with 5 records, row 0 reads index 4 and row 4 reads index 0.
// Roles not handled here get an empty value.
QVariant AppLogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_records.size())
        return {};
    // Newest first.
    const AppLogRecord &record = m_records.at(m_records.size() - 1 - index.row());
    if (role == Qt::DisplayRole)
        return record.text();
    // Log lines quote server answers and addresses: outside text.
    if (role == Qt::ToolTipRole)
        return plainToolTip(record.text());
    if (role == LevelRole)
        return int(record.level);
    return {};
}

AppLogPage::AppLogPage(QWidget *parent)
    : QWidget(parent)
    , m_logger(AppLogger::instance())
    , m_bar(new PageBackBar(nullptr, QString(), true, this))
    , m_copy(new QPushButton(this))
    , m_clear(new QPushButton(this))
    , m_body(new QStackedWidget(this))
    , m_empty(new QLabel(this))
    , m_list(new LogListView(this))
    , m_model(new AppLogModel(m_logger, this))
{
    setObjectName(QStringLiteral("app-log-page"));
    setAttribute(Qt::WA_StyledBackground);
    m_bar->setObjectName(QStringLiteral("app-log-back-bar"));
    m_copy->setObjectName(QStringLiteral("app-log-copy"));
    m_clear->setObjectName(QStringLiteral("app-log-clear"));
    m_empty->setObjectName(QStringLiteral("app-log-empty"));
    m_list->setObjectName(QStringLiteral("app-log-list"));
    for (QPushButton *b : {m_copy, m_clear}) {
        b->setFlat(true);
        b->setCursor(Qt::PointingHandCursor);
    }
    m_copy->setIcon(QIcon::fromTheme(QStringLiteral("edit-copy")));
    m_clear->setIcon(QIcon::fromTheme(QStringLiteral("edit-delete")));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setTextFormat(Qt::PlainText);

    m_list->setModel(m_model);
    // The view does not take ownership of its delegate, so the list is passed as its parent.
    m_list->setItemDelegate(new LogTileDelegate(m_list));
    // Records differ in their number of lines, so one row's height must not be used for all.
    m_list->setUniformItemSizes(false);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // The cast holds because the constructor created m_list as a LogListView, a type the header
    // does not know.
    static_cast<LogListView *>(m_list)->setInsets(kSideInset, kSideInset, kSideInset,
                                                  shellContentBottomInset(this));
    m_list->viewport()->setAutoFillBackground(false);

    m_body->addWidget(m_empty);
    m_body->addWidget(m_list);

    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(kSideInset, 4, kSideInset, 4);
    actions->addStretch(1);
    actions->addWidget(m_copy);
    actions->addWidget(m_clear);
    auto *divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("app-log-divider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_bar);
    column->addLayout(actions);
    column->addWidget(divider);
    column->addWidget(m_body, 1);

    connect(m_bar, &PageBackBar::backRequested, this, &AppLogPage::backRequested);
    connect(m_copy, &QPushButton::clicked, this, &AppLogPage::copyAll);
    connect(m_clear, &QPushButton::clicked, this, &AppLogPage::clearAll);
    // The model's first load ran before this connection, hence the direct updateEmpty() call at
    // the end.
    connect(m_model, &QAbstractItemModel::modelReset, this, &AppLogPage::updateEmpty);
    AppThemeHost::instance().revision.listen(this, [this] { restyle(); });

    retranslate();
    restyle();
    updateEmpty();
}

QString AppLogPage::copiedText(const QList<AppLogRecord> &records)
{
    QStringList texts;
    texts.reserve(records.size());
    for (const auto &record : records)
        texts << record.text();
    return texts.join(QStringLiteral("\n\n"));
}

// Reads the logger and not the model, which gives the stored order, the reverse of what the list
// shows.
void AppLogPage::copyAll()
{
    QApplication::clipboard()->setText(copiedText(m_logger.records()));
    SnackbarOptions options;
    options.title = trKey(QStringLiteral("appLog.title"));
    options.durationMs = 2000;
    options.closePrevious = true;
    showAppSnackbar(this, trKey(QStringLiteral("appLog.copied")), options);
}

void AppLogPage::clearAll()
{
    m_logger.clearRecords();
    SnackbarOptions options;
    options.title = trKey(QStringLiteral("appLog.title"));
    options.durationMs = 2000;
    options.closePrevious = true;
    showAppSnackbar(this, trKey(QStringLiteral("appLog.cleared")), options);
}

void AppLogPage::updateEmpty()
{
    // The cast gives both branches a common type; a label and a list view pointer do not convert
    // to each other.
    m_body->setCurrentWidget(m_model->rowCount() == 0 ? static_cast<QWidget *>(m_empty) : m_list);
}

void AppLogPage::retranslate()
{
    m_bar->setTitle(trKey(QStringLiteral("appLog.title")));
    m_copy->setText(trKey(QStringLiteral("appLog.copy")));
    m_clear->setText(trKey(QStringLiteral("appLog.clear")));
    m_empty->setText(trKey(QStringLiteral("appLog.empty")));
}

void AppLogPage::restyle()
{
    const PodcastTokens tokens = PodcastTokens::of(this);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, tokens.pageBackground);
    pal.setColor(QPalette::Base, tokens.pageBackground);
    setPalette(pal);
    setAutoFillBackground(true);
    // The divider has no member, so it is found by the object name set in the constructor; the two
    // names must stay equal.
    if (auto *divider = findChild<QFrame *>(QStringLiteral("app-log-divider"))) {
        QPalette dp = divider->palette();
        dp.setColor(QPalette::Window, tokens.separator);
        divider->setPalette(dp);
    }
    // The delegate looks up its text colour while painting, so a repaint is enough to apply a new
    // theme.
    m_list->viewport()->update();
}

void AppLogPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // restyle() sets the palette, which sends a change event here too; reacting to the language
    // alone keeps that from looping.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}
