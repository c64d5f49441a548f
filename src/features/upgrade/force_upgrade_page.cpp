/*
 * Draws the forced-update screen and connects its single button to the version controller. The
 * controller owns the download state: a click asks it to open the update, a change of
 * isOpeningUpdate leads to refresh, and refresh copies progress, label and availability into the
 * widgets. Texts, fonts and colours are set apart from that in restyle, which also runs on theme
 * changes. The content block is placed by hand in resizeEvent, and several event handlers swallow
 * back input before it can reach a parent.
 */
#include "features/upgrade/force_upgrade_page.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "app/version/app_version_controller.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/view_theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A download arrow over a tray, drawn in one colour.
class DownloadGlyph : public QWidget
{
public:
    explicit DownloadGlyph(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("force-upgrade-icon"));
        setFixedSize(ForceUpgradePage::kIconSize, ForceUpgradePage::kIconSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The accent is looked up at each paint, so the glyph needs no part in restyle.
        Glyphs::paint(p, MediaGlyph::download, QRectF(rect()), PodcastTokens::of(this).accent);
    }
};

} // namespace

CupertinoDownloadProgress::CupertinoDownloadProgress(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("download-progress"));
    // The bar stretches across its column, while its height stays at what sizeHint reports.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Stores the value as given; paintEvent does the clamping. The layout must be told as well as the
// painter, because gaining or losing a label changes the height.
void CupertinoDownloadProgress::setProgress(double progress, const QString &label)
{
    m_progress = progress;
    m_label = label;
    updateGeometry();
    update();
}

QSize CupertinoDownloadProgress::sizeHint() const
{
    // The bar takes 6 pixels, the gap 8 and the caption one line of text: a 16-pixel line gives
    // 30, an empty label just 6. paintEvent relies on the same figures when it starts the caption
    // at 14.
    return {240, m_label.isEmpty() ? 6 : 6 + 8 + fontMetrics().height()};
}

void CupertinoDownloadProgress::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ViewTheme t = ViewTheme::current();
    const QRectF track(0, 0, width(), 6);
    p.setPen(Qt::NoPen);
    p.setBrush(t.divider());
    p.drawRoundedRect(track, 3, 3);
    // Values outside 0 to 1 are cut to the ends, so 1.4 fills the track and -0.2 leaves it empty.
    // At 0.25 a 240-pixel track is filled for 60 pixels.
    const double fraction = std::clamp(m_progress, 0.0, 1.0);
    if (fraction > 0) {
        p.setBrush(t.tokens.info);
        p.drawRoundedRect(QRectF(0, 0, track.width() * fraction, 6), 3, 3);
    }
    if (!m_label.isEmpty()) {
        QFont f = font();
        f.setPixelSize(13);
        p.setFont(f);
        p.setPen(t.tokens.textSecondary);
        p.drawText(QRectF(0, 14, width(), height() - 14), Qt::AlignHCenter | Qt::AlignTop, m_label);
    }
}

// Builds the column once, then fills it through restyle and refresh, which need all the widgets to
// exist. The controller may be null, which leaves an inert button; otherwise it must outlive the
// page, since the page keeps a plain pointer.
ForceUpgradePage::ForceUpgradePage(AppVersionController *controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("force-upgrade-page"));
    setFocusPolicy(Qt::StrongFocus);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("force-upgrade-content"));
    auto *col = new QVBoxLayout(m_content);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_icon = new DownloadGlyph(m_content);
    col->addWidget(m_icon, 0, Qt::AlignHCenter);
    col->addSpacing(24);
    m_title = new QLabel(m_content);
    m_title->setObjectName(QStringLiteral("force-upgrade-title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    col->addWidget(m_title);
    col->addSpacing(12);
    m_message = new QLabel(m_content);
    m_message->setObjectName(QStringLiteral("force-upgrade-message"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setWordWrap(true);
    col->addWidget(m_message);
    col->addSpacing(32);
    m_progress = new CupertinoDownloadProgress(m_content);
    col->addWidget(m_progress);
    col->addSpacing(16);
    m_button = new QPushButton(m_content);
    m_button->setObjectName(QStringLiteral("force-upgrade-update-now"));
    m_button->setFixedHeight(kButtonHeight);
    m_button->setCursor(Qt::PointingHandCursor);
    col->addWidget(m_button);
    // The return value is dropped on purpose: the page learns about the update from
    // isOpeningUpdate instead.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_controller)
            (void)m_controller->openUpdate();
    });
    if (m_controller)
        m_controller->isOpeningUpdate.listen(this, [this] { refresh(); });
    followTheme(this, [this] { restyle(); });
    restyle();
    refresh();
}

// Copies the controller's state into the bar and the button. Without a controller, opening is
// false and the label empty, so the bar is hidden and the button enabled.
void ForceUpgradePage::refresh()
{
    const bool opening = m_controller && m_controller->isOpeningUpdate();
    const QString label = m_controller ? m_controller->androidApkProgressLabel() : QString();
    // The bar needs both a running update and a label, so an update that reports no download
    // progress shows none.
    m_progress->setVisible(opening && !label.isEmpty());
    if (m_controller)
        m_progress->setProgress(m_controller->androidApkDownloadProgress(), label);
    // Disabled while the update is being opened, so that a second click cannot start it again.
    m_button->setEnabled(!opening);
}

// Sets everything that depends on theme or language. It can be repeated at any time, as each call
// overwrites the earlier values.
void ForceUpgradePage::restyle()
{
    const ViewTheme t = ViewTheme::current();
    m_title->setText(trKey(QStringLiteral("upgrade.forceTitle")));
    m_message->setText(trKey(QStringLiteral("upgrade.forceMessage")));
    m_button->setText(trKey(QStringLiteral("upgrade.updateNow")));
    QFont title = font();
    title.setPixelSize(22);
    title.setWeight(QFont::Black);
    m_title->setFont(title);
    QFont body = font();
    body.setPixelSize(15);
    m_message->setFont(body);
    // One palette serves both labels. setPalette stores a copy, so changing the colour for the
    // message leaves the title as it was.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, t.tokens.textPrimary);
    m_title->setPalette(pal);
    pal.setColor(QPalette::WindowText, t.tokens.textSecondary);
    m_message->setPalette(pal);
    // Colours are written with HexArgb because a plain name() drops the alpha, which the
    // half-transparent disabled colour needs. The disabled rule stands last so that it wins over
    // hover and focus.
    m_button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; border-radius: 14px; color: white; background: %1;"
                       " font-size: 17px; font-weight: 700; }"
                       " QPushButton:hover { background: %2; }"
                       " QPushButton:focus { border: 2px solid %3; }"
                       " QPushButton:disabled { background: %4; }")
            .arg(t.tokens.accent.name(QColor::HexArgb), t.tokens.accentStrong.name(QColor::HexArgb),
                 t.tokens.textPrimary.name(QColor::HexArgb),
                 withOpacity(t.tokens.accent, 0.5).name(QColor::HexArgb)));
    update();
}

// Centres the content with at least 24 pixels on either side. A 400-pixel page gives a width of
// 352; a 1000-pixel page gives the maximum of 360, starting at x = 320.
void ForceUpgradePage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int w = std::min(kContentMaxWidth, width() - 48);
    // The texts wrap, so the height is known only once the width is. Content taller than the page
    // starts at the top edge instead of above it.
    const int h = m_content->layout()->totalHeightForWidth(w);
    m_content->setGeometry((width() - w) / 2, std::max(0, (height() - h) / 2), w, h);
}

void ForceUpgradePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The one action takes the keyboard at once.
    m_button->setFocus(Qt::OtherFocusReason);
}

void ForceUpgradePage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), PodcastTokens::of(this).pageBackground);
}

// There is no way back from here: Escape, the back key and the mouse's back button do nothing.
void ForceUpgradePage::keyPressEvent(QKeyEvent *event)
{
    // Accepting the event ends it here; passed to the base class, it would travel on to the
    // parent. Alt+Left counts as a back key too, while Left alone passes through.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back ||
        (event->key() == Qt::Key_Left && event->modifiers() & Qt::AltModifier)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ForceUpgradePage::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::BackButton) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

// The release is swallowed as well as the press, so a parent that acts on either half of the click
// sees neither.
void ForceUpgradePage::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::BackButton) {
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

bool ForceUpgradePage::event(QEvent *event)
{
    // Shortcuts (a back shortcut of the window) never reach past this page.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary press instead of
        // firing a shortcut. That press then ends in keyPressEvent.
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_Back) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}
