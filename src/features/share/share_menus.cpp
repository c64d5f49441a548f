/*
 * Builds the popover menus for sharing and for page and row actions out of ActionRow widgets. The
 * public menu functions collect entries and pass them to showEntries, where a tapped row closes
 * the route with its index and the matching action runs from the finished result. The share sheet
 * first waits for the check whether WeChat is installed, which decides its entries. Pages and
 * routes are held through guarded pointers, since either may go away while a result is pending.
 */
#include "features/share/share_menus.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "platform/registry.h"
#include "services/share/wechat_share_service.h"
#include "widgets/app_snackbar.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/overlay_route.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

ActionRow::ActionRow(MediaGlyph icon, const QString &label, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_label(label)
    , m_onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("action-row"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The height is fixed once from the font in use here, while the width may grow with the menu.
    setFixedHeight(sizeHint().height());
}

int ActionRow::widthFor(const QString &label)
{
    // Measured in fractions and rounded up, with a pixel of slack: an advance rounded down is
    // elided when drawn.
    const QFontMetricsF fm(TextStyles::font(TextStyles::Role::titleSmall, QFont::DemiBold));
    // Left padding, icon, gap, label, slack and right padding. A label 100.3 wide rounds up to 101
    // and gives 176; paintEvent takes off 54 and 20 and has 102 left for the text. The numbers
    // here and there must change together.
    return 20 + 20 + 14 + int(std::ceil(fm.horizontalAdvance(label))) + 1 + 20;
}

QSize ActionRow::sizeHint() const
{
    const QFontMetrics fm(TextStyles::font(TextStyles::Role::titleSmall, QFont::DemiBold));
    // The taller of icon and text sets the height: a font 18 high gives 14 + 20 + 14 = 48, one 24
    // high gives 52.
    return {widthFor(m_label), 14 + std::max(20, fm.height()) + 14};
}

void ActionRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewTheme theme = ViewTheme::current();
    // Keyboard focus gets the same tint as the pointer, so a row reached with Tab is visible.
    if (m_hovered || hasFocus())
        p.fillRect(rect(), withOpacity(theme.scheme.onSurface, 0.05));
    Glyphs::paint(p, m_icon, QRectF(20, (height() - 20) / 2.0, 20, 20), theme.tokens.accent);
    const QFont font = TextStyles::font(TextStyles::Role::titleSmall, QFont::DemiBold);
    p.setFont(font);
    p.setPen(theme.scheme.onSurface);
    const QRect text(20 + 20 + 14, 0, width() - 54 - 20, height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font).elidedText(m_label, Qt::ElideRight, text.width()));
}

void ActionRow::mouseReleaseEvent(QMouseEvent *e)
{
    // Acts on release and only inside the row, so a press can be cancelled by dragging off before
    // letting go.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && m_onTap)
        m_onTap();
}

void ActionRow::keyPressEvent(QKeyEvent *e)
{
    // Keys not handled here go to the base class, which leaves them unaccepted so that a parent
    // can still react to them.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) && m_onTap)
        m_onTap();
    else
        QWidget::keyPressEvent(e);
}

void ActionRow::enterEvent(QEnterEvent *)
{
    m_hovered = true;
    // A plain QWidget does not repaint on enter by itself, so the tint needs this update.
    update();
}

void ActionRow::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

namespace {

// A popover of rows; the chosen row's index comes back once it has closed, and its action runs then.
qk::Future<void> showEntries(QWidget *context, const QList<RowMenuEntry> &entries, int width,
                             const QString &key)
{
    // The menu widens for a label longer than its usual width, up to a limit past which the label
    // is cut.
    constexpr int kMaxMenuWidth = 360;
    // The given width is the minimum. Starting from 240, a label that needs 300 widens the menu to
    // 300, and one that needs 420 widens it to 360 and is cut.
    for (const RowMenuEntry &entry : entries)
        width = std::max(width, std::min(kMaxMenuWidth, ActionRow::widthFor(entry.label)));
    qk::Promise<void> done;
    AdaptivePopoverOptions options;
    options.alwaysAnchor = true;
    options.shrinkWrapWidth = true;
    options.backgroundColor = PodcastTokens::of(context).surface;
    const auto result = showAdaptivePopover(
        context,
        [entries, key](OverlayRoute &route) -> QWidget * {
            auto *box = new QWidget;
            box->setObjectName(key);
            auto *column = new QVBoxLayout(box);
            column->setContentsMargins(0, 6, 0, 6);
            column->setSpacing(0);
            QPointer<OverlayRoute> guarded(&route);
            // A row only reports its index through the route; running the action here would start
            // it while the popover is still open.
            for (int i = 0; i < entries.size(); ++i)
                column->addWidget(new ActionRow(entries[i].icon, entries[i].label, [guarded, i] {
                    if (guarded)
                        guarded->pop(i);
                }));
            return box;
        },
        width, options);
    result.onFinished([result, entries, done] {
        if (!result.hasError()) {
            bool ok = false;
            // A popover dismissed without a choice has no number in its result. Without the ok
            // flag, the 0 returned for it would run the first entry.
            const int index = result.result().toInt(&ok);
            if (ok && index >= 0 && index < entries.size() && entries[index].onTap)
                entries[index].onTap();
        }
        // Completed on every path, also after an error or a dismissal, so a waiting caller goes
        // on. Work that the action starts in the background is not waited for.
        done.setValue();
    });
    return done.future();
}

// Takes a translation key, not finished text.
void showShareToast(QWidget *context, const QString &key)
{
    SnackbarOptions options;
    options.title = trKey(QStringLiteral("share.title"));
    options.durationMs = 2000;
    showAppSnackbar(context, trKey(key), options);
}

} // namespace

qk::Future<void> showRowActionMenu(QWidget *context, const QList<RowMenuEntry> &entries)
{
    return showEntries(context, entries, 240, QStringLiteral("row-action-menu"));
}

// An empty function leaves its entry out. The order on screen is share, feedback, takedown,
// whatever the order of the parameters.
qk::Future<void> showPageActionMenu(QWidget *context, std::function<void()> onFeedback,
                                    std::function<void()> onShare, std::function<void()> onTakedown,
                                    bool takenDown)
{
    QList<RowMenuEntry> entries;
    if (onShare)
        entries.append({MediaGlyph::share, trKey(QStringLiteral("share.title")), onShare});
    if (onFeedback)
        entries.append({MediaGlyph::feedback, trKey(QStringLiteral("feedback.title")), onFeedback});
    // The same callback serves both directions; takenDown changes only the icon and the label, so
    // the caller must know which of the two to perform.
    if (onTakedown)
        entries.append(
            {takenDown ? MediaGlyph::undo : MediaGlyph::eyeSlash,
             trKey(takenDown ? QStringLiteral("takedown.restore") : QStringLiteral("takedown.action")),
             onTakedown});
    if (entries.isEmpty())
        return qk::Future<void>::ready();
    return showEntries(context, entries, 220, QStringLiteral("page-action-menu"));
}

// A null context still copies the link and only skips the toast.
void copyShareLink(QWidget *context, const QString &link)
{
    QGuiApplication::clipboard()->setText(link, QClipboard::Clipboard);
    if (context)
        showShareToast(context, QStringLiteral("share.linkCopied"));
}

qk::Future<void> showShareSheet(QWidget *context, const QString &description, const QString &link,
                                const QString &title)
{
    auto *wechat = qk::Registry::instance().tryFind<WechatShareService>();
    // Without a registered service the answer is a ready false, so the sheet still opens and
    // offers the copy entry.
    const qk::Future<bool> installed =
        wechat ? wechat->isWeChatAppInstalled() : qk::Future<bool>::ready(false);
    qk::Promise<void> done;
    QPointer<QWidget> page(context);
    installed.onFinished([installed, page, description, link, title, done] {
        // The page may have gone while the check ran: then nothing opens.
        if (!page || !page->isVisible())
            return done.setValue();
        // Looked up again and not captured, because the registry may have changed while the check
        // ran. The share action below does the same for the time the menu is open.
        auto *service = qk::Registry::instance().tryFind<WechatShareService>();
        // A check that failed counts as not installed.
        const bool messenger = service && !installed.hasError() && installed.result();
        // Copying works even if the page has been hidden or destroyed by then; the null context
        // just leaves out the confirmation.
        QList<RowMenuEntry> entries{
            {MediaGlyph::link, trKey(QStringLiteral("share.copyLink")),
             [page, link] { copyShareLink(page && page->isVisible() ? page.data() : nullptr, link); }}};
        if (messenger) {
            auto share = [page, description, link, title](WechatShareScene scene) {
                auto *s = qk::Registry::instance().tryFind<WechatShareService>();
                if (!s)
                    return;
                const auto result = s->shareWebPage(description, link, scene, title);
                result.onFinished([page, result] {
                    // An error in the future is treated like a failed share, so both lead to the
                    // same toast.
                    const auto r = result.hasError() ? WechatShareResult::failed : result.result();
                    // Success shows no toast, and other results are shown only while the page is
                    // still visible.
                    if (r == WechatShareResult::success || !page || !page->isVisible())
                        return;
                    showShareToast(page, r == WechatShareResult::notInstalled
                                             ? QStringLiteral("share.wechatNotInstalled")
                                             : QStringLiteral("share.failed"));
                });
            };
            entries.append({MediaGlyph::feedback, trKey(QStringLiteral("share.wechat")),
                            [share] { share(WechatShareScene::session); }});
            entries.append({MediaGlyph::waveform, trKey(QStringLiteral("share.wechatTimeline")),
                            [share] { share(WechatShareScene::timeline); }});
        }
        showEntries(page, entries, 240, QStringLiteral("share-sheet")).onFinished([done] {
            done.setValue();
        });
    });
    return done.future();
}
