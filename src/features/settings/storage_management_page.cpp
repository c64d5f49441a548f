/*
 * Builds the storage page from the last measured sizes, the disk-space answer and the two settings
 * kept by the storage service. rebuild() lays out the whole column from that state. refresh()
 * measures again, stores the results and queues a new build, while changes to the cache limit or
 * the auto-delete setting queue one directly. Clearing, picking a limit, switching auto-delete and
 * returning from the dictionaries page end in refresh(), so the sizes follow the action.
 * Asynchronous steps hold the page through a QPointer and check it after waiting, because it may
 * close meanwhile.
 */
#include "features/settings/storage_management_page.h"

#include "app/localization/translator.h"
#include "app/main.h"
#include "app/nav/app_nav.h"
#include "features/settings/settings_controls.h"
#include "platform/binding.h"
#include "utils/format_helpers.h"
#include "widgets/settings_rows.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kBlockGap = 18;

// The overview card: the total in a heavy title, then the volume's free and total space.
class OverviewCard : public SettingsCard
{
public:
    // Takes a snapshot of both values: the card has no way to update itself, so new figures need a
    // new card from rebuild(). Either value may be missing, and the card still shows a total line.
    OverviewCard(const std::optional<StorageUsage> &usage, const std::optional<DiskSpace> &disk)
    {
        setObjectName(QStringLiteral("storage-overview"));
        const ViewTheme t = ViewTheme::current();
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(20, 18, 20, 18);
        col->setSpacing(6);
        auto *total = settingsLabel(StorageManagementPage::totalText(usage),
                                    TextStyles::font(TextStyles::Role::headlineSmall, QFont::Black),
                                    t.scheme.onSurface, this);
        total->setObjectName(QStringLiteral("storage-total"));
        col->addWidget(total);
        // An unknown disk space leaves the line out altogether, instead of showing zeros for free
        // and total.
        if (disk) {
            auto *device =
                settingsLabel(trParams(QStringLiteral("storage.device"),
                                       {{QStringLiteral("free"), formatByteSize(disk->free)},
                                        {QStringLiteral("total"), formatByteSize(disk->total)}}),
                              TextStyles::font(TextStyles::Role::bodySmall), t.onSurfaceVariant(), this);
            device->setObjectName(QStringLiteral("storage-device"));
            col->addWidget(device);
        }
    }
};

// The temporary size and the pill-shaped Clear button (a spinner while clearing).
QWidget *clearButton(const std::optional<QString> &size, bool clearing, std::function<void()> onClear)
{
    const ViewTheme t = ViewTheme::current();
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("storage-clear-box"));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto *label = settingsLabel(size.value_or(QString()), TextStyles::font(TextStyles::Role::bodySmall),
                                t.onSurfaceVariant(), box);
    label->setObjectName(QStringLiteral("storage-temporary-size"));
    row->addWidget(label);
    // The text is emptied while clearing because the spinner takes its place in the middle of the
    // button.
    auto *button = settingsFilledButton(clearing ? QString() : trKey(QStringLiteral("storage.clear")),
                                        withOpacity(t.tokens.accent, 0.14), t.tokens.accent, box, 30);
    button->setObjectName(QStringLiteral("storage-clear"));
    // Keeps a usable width when the button has no text, as the spinner alone is only 16 wide.
    button->setMinimumWidth(64);
    // Three conditions must hold: a size has been measured, no clear is running, and there is a
    // callback to run. Before the first measurement the button is therefore visible but disabled.
    button->setEnabled(size.has_value() && !clearing && onClear);
    if (clearing) {
        auto *spinner = new AppSpinner(16, 2, button);
        spinner->setObjectName(QStringLiteral("storage-clear-spinner"));
        auto *inner = new QHBoxLayout(button);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(spinner, 0, Qt::AlignCenter);
    }
    // With box as the context object, the connection ends when the box is destroyed. The lambda
    // keeps its own copy of the callback, since the function's parameter is gone by the time of a
    // click.
    QObject::connect(button, &QPushButton::clicked, box, [onClear] {
        if (onClear)
            onClear();
    });
    row->addWidget(button);
    return box;
}

// A missing text gives an empty label, not a missing one, so the row keeps its trailing widget and
// the object name can be found before the first measurement.
QWidget *valueLabel(const std::optional<QString> &text, const char *key)
{
    auto *label = settingsLabel(text.value_or(QString()), TextStyles::font(TextStyles::Role::bodySmall),
                                ViewTheme::current().onSurfaceVariant());
    label->setObjectName(QString::fromLatin1(key));
    return label;
}

// Formats one field of the usage, or passes on "not measured yet" as nullopt. The picker is a
// plain function pointer, so the lambdas given here must not capture anything.
std::optional<QString> sizeOf(const std::optional<StorageUsage> &usage, qint64 (*pick)(const StorageUsage &))
{
    return usage ? std::optional<QString>(formatByteSize(pick(*usage))) : std::nullopt;
}

} // namespace

// The service is held as a raw pointer and must outlive the page, and also any clear or limit
// change still running after the page closes. An empty disk-space reader is allowed; refresh()
// then treats the space as unknown.
StorageManagementPage::StorageManagementPage(StorageService *storage, DiskSpaceReader readDiskSpace,
                                             QWidget *parent)
    : SettingsPage(QStringLiteral("storage-page"), QStringLiteral("storage.title"), parent)
    , m_storage(storage)
    , m_readDiskSpace(std::move(readDiskSpace))
{
    // The listeners rebuild from the stored sizes and do not measure; the methods that change a
    // setting call refresh() themselves once the change has finished.
    auto queue = [this] { queueRebuild(); };
    m_workers << m_storage->playbackCacheLimit.listen(this, queue)
              << m_storage->autoDeletePlayed.listen(this, queue);
    // The first build runs before any size is known, so it shows a dash for the total and a
    // disabled Clear button. The refresh started next fills in the figures.
    rebuildNow();
    (void)refresh();
}

StorageManagementPage::~StorageManagementPage()
{
    *m_alive = false;
}

// Divides by 1024³ in whole numbers: 2147483648 bytes gives "2 GB", and a fraction would be cut
// off. A limit without a byte count falls through to the translated word.
QString StorageManagementPage::limitLabel(PlaybackCacheLimit limit)
{
    // The numbered limits read the same in every language.
    if (const std::optional<qint64> bytes = StorageService::limitBytes(limit))
        return QStringLiteral("%1 GB").arg(*bytes / (1024ll * 1024 * 1024));
    return trKey(QStringLiteral("storage.limit.unlimited"));
}

// An em dash stands for a total not measured yet, which keeps it apart from a measured total of
// zero.
QString StorageManagementPage::totalText(const std::optional<StorageUsage> &usage)
{
    return trParams(
        QStringLiteral("storage.total"),
        {{QStringLiteral("size"), usage ? formatByteSize(usage->totalBytes()) : QString(QChar(0x2014))}});
}

qk::Future<void> StorageManagementPage::refresh()
{
    // The lambda captures nothing and gets its values as parameters, because parameters are copied
    // into the coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension.
    return qk::toFuture([](StorageService *storage, DiskSpaceReader reader,
                           QPointer<StorageManagementPage> self,
                           std::weak_ptr<bool> alive) -> QCoro::Task<void> {
        // Both start at once.
        const qk::Future<StorageUsage> usage = storage->measureUsage();
        // Without a reader, a finished future holding nullopt takes its place, so the code below
        // awaits both results the same way.
        const qk::Future<std::optional<DiskSpace>> disk =
            reader ? reader() : qk::Future<std::optional<DiskSpace>>::ready(std::nullopt);
        std::optional<StorageUsage> measured;
        std::optional<DiskSpace> space;
        // Each wait has its own try block, so a failed measurement does not throw away the disk
        // answer, or the other way round.
        try {
            measured = co_await usage;
        } catch (...) {
        }
        try {
            space = co_await disk;
        } catch (...) {
        }
        // The page may have been destroyed during either wait; nothing of it may be touched before
        // this check.
        if (alive.expired() || !self)
            co_return;
        // A failed measurement keeps the earlier sizes on screen. The disk answer is replaced in
        // any case, so a failed read removes the device line.
        if (measured)
            self->m_usage = measured;
        self->m_disk = space;
        self->queueRebuild();
    }(m_storage, m_readDiskSpace, QPointer<StorageManagementPage>(this), m_alive));
}

qk::Future<void> StorageManagementPage::clearTemporary()
{
    // A second call during a clear returns at once, as does a call before the first measurement.
    // The flag is raised before the rebuild, which reads it to show the spinner.
    if (m_clearing || !m_usage)
        return qk::Future<void>::ready();
    m_clearing = true;
    rebuildNow();
    return qk::toFuture([](StorageService *storage,
                           QPointer<StorageManagementPage> self) -> QCoro::Task<void> {
        const qk::Future<qint64> cleared = storage->clearTemporaryCaches();
        // Stays zero when the clear throws; the sizes are then still measured again and the button
        // is released.
        qint64 freed = 0;
        try {
            freed = co_await cleared;
        } catch (...) {
        }
        if (!self)
            co_return;
        // The new sizes are awaited before the flag drops, so the button cannot be pressed again
        // while the old figures are still shown.
        const qk::Future<void> measured = self->refresh();
        co_await measured;
        // The clear itself completes after the page closed; only the toast is dropped.
        if (!self)
            co_return;
        self->m_clearing = false;
        self->queueRebuild();
        // The freed size is held at zero or above: a result of -4096 is reported as 0 bytes.
        showSettingsToast(self, QStringLiteral("storage.temporary.title"),
                          trParams(QStringLiteral("storage.cleared"),
                                   {{QStringLiteral("size"), formatByteSize(std::max<qint64>(0, freed))}}));
    }(m_storage, QPointer<StorageManagementPage>(this)));
}

qk::Future<void> StorageManagementPage::pickLimit(QWidget *row)
{
    QList<SettingsOption<PlaybackCacheLimit>> options;
    for (PlaybackCacheLimit limit : {PlaybackCacheLimit::gb1, PlaybackCacheLimit::gb2,
                                     PlaybackCacheLimit::gb3, PlaybackCacheLimit::unlimited})
        options.append({limitLabel(limit), m_storage->playbackCacheLimit.value() == limit, limit});
    // The sheet opens here, before the coroutine starts, so the row is needed only at this point
    // and is not kept across a wait.
    const qk::Future<std::optional<PlaybackCacheLimit>> picked =
        showSettingsOptionSheet(row, options, trKey(QStringLiteral("storage.playbackLimit")));
    return qk::toFuture([](qk::Future<std::optional<PlaybackCacheLimit>> picked, StorageService *storage,
                           QPointer<StorageManagementPage> self) -> QCoro::Task<void> {
        // An empty result means no choice was made, and neither the limit nor the sizes are
        // touched.
        const std::optional<PlaybackCacheLimit> limit = co_await picked;
        if (!limit)
            co_return;
        // The limit in force is written again: the cache is trimmed to it once more.
        const qk::Future<void> set = storage->setPlaybackCacheLimit(*limit);
        // The sizes are measured only after the limit has been set. The change itself needs just
        // the service, so closing the page skips only the refresh.
        co_await set;
        if (self) {
            const qk::Future<void> measured = self->refresh();
            co_await measured;
        }
    }(picked, m_storage, QPointer<StorageManagementPage>(this)));
}

void StorageManagementPage::rebuild()
{
    QVBoxLayout *col = column();
    col->addWidget(new OverviewCard(m_usage, m_disk));
    col->addSpacing(kBlockGap);

    auto *temporary =
        new SettingsTile(SettingsGlyph::xCircle, trKey(QStringLiteral("storage.temporary.title")));
    temporary->setObjectName(QStringLiteral("storage-temporary"));
    temporary->setSubtitle(trKey(QStringLiteral("storage.temporary.hint")));
    QPointer<StorageManagementPage> self(this);
    // The temporary size is the playback, image and feed caches together: 300, 50 and 10 bytes
    // show as the format of 360. Downloads and dictionaries are left out, as Clear is not offered
    // for them.
    temporary->setTrailing(
        clearButton(m_usage ? std::optional<QString>(formatByteSize(m_usage->playbackCache +
                                                                    m_usage->imageCache + m_usage->feedCache))
                            : std::nullopt,
                    m_clearing, [self] {
                        if (self)
                            (void)self->clearTemporary();
                    }));
    auto *limit = new SettingsTile(SettingsGlyph::waveform, trKey(QStringLiteral("storage.playbackLimit")));
    limit->setObjectName(QStringLiteral("storage-playback-limit"));
    limit->setTrailing(new SettingsTrailingLabel(limitLabel(m_storage->playbackCacheLimit.value())));
    // The row is tracked apart from the page, since a rebuild can replace it while the page lives
    // on, and the sheet needs a live row as its anchor.
    QPointer<SettingsTile> limitRow(limit);
    limit->setOnTap([self, limitRow] {
        if (self && limitRow)
            (void)self->pickLimit(limitRow);
    });
    auto *first = new SettingsGroup({temporary, limit});
    first->setObjectName(QStringLiteral("storage-group-cache"));
    col->addWidget(first);
    col->addSpacing(kBlockGap);

    auto *downloads =
        new SettingsTile(SettingsGlyph::downloadCircle, trKey(QStringLiteral("storage.downloads.title")));
    downloads->setObjectName(QStringLiteral("storage-downloads"));
    // The path is joined from the translated navigation labels, so the hint names the places in
    // the current language, in the form "A → B → C".
    const QString path =
        QStringList{trKey(QStringLiteral("nav.discover")), trKey(QStringLiteral("discover.tab.mine")),
                    trKey(QStringLiteral("discover.mine.tab.downloads"))}
            .join(QStringLiteral(" → "));
    downloads->setSubtitle(
        trParams(QStringLiteral("storage.downloads.hint"), {{QStringLiteral("path"), path}}));
    downloads->setTrailing(valueLabel(sizeOf(m_usage, [](const StorageUsage &u) { return u.downloads; }),
                                      "storage-downloads-size"));
    // A local copy lets the switch callback capture the service without capturing the page; the
    // setting is written even if the page has gone, and only the refresh depends on it.
    StorageService *storage = m_storage;
    auto *autoDelete =
        makeSettingsSwitchTile(SettingsGlyph::trash, trKey(QStringLiteral("storage.autoDelete")),
                               storage->autoDeletePlayed.value(), [self, storage](bool on) {
                                   const qk::Future<void> set = storage->setAutoDeletePlayed(on);
                                   set.onFinished([self] {
                                       if (self)
                                           (void)self->refresh();
                                   });
                               });
    autoDelete->setObjectName(QStringLiteral("storage-auto-delete"));
    autoDelete->setSubtitle(trKey(QStringLiteral("storage.autoDelete.hint")));
    auto *second = new SettingsGroup({downloads, autoDelete});
    second->setObjectName(QStringLiteral("storage-group-downloads"));
    col->addWidget(second);
    col->addSpacing(kBlockGap);

    auto *dictionaries =
        new SettingsTile(SettingsGlyph::book, trKey(QStringLiteral("storage.dictionary.title")));
    dictionaries->setObjectName(QStringLiteral("storage-dictionaries"));
    dictionaries->setTrailing(valueLabel(
        sizeOf(m_usage, [](const StorageUsage &u) { return u.dictionaries; }), "storage-dictionaries-size"));
    // Measures again once the pushed page is popped, because the dictionaries may have changed
    // there.
    dictionaries->setOnTap([self] {
        const NavResult popped =
            AppNav::pushInTab(QStringLiteral("/settings/local-dict"), AppNav::kSettingsNav);
        popped.onFinished([self] {
            if (self)
                (void)self->refresh();
        });
    });
    auto *third = new SettingsGroup({dictionaries});
    third->setObjectName(QStringLiteral("storage-group-dictionaries"));
    col->addWidget(third);
    col->addStretch(1);
}

// The settings tab's storage route: the registered service and the host's disk-space answer.
StorageManagementPage::DiskSpaceReader hostDiskSpaceReader()
{
    // The binding is looked up on every read, not when the reader is made, and a missing one
    // passes a null messenger. The folder is likewise given as a callback, so it is not resolved
    // here.
    return [] {
        auto *binding = qk::Binding::instance();
        return readDiskSpace(binding ? binding->messenger() : nullptr,
                             [] { return std::optional<QString>(app::applicationSupportFolder()); });
    };
}
