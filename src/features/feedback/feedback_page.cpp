/*
 * Shows the feedback form as a page, and a full-window viewer for its attached images. Edits and
 * image changes end in refresh, which derives the counters, the button and the spinner from the
 * fields and m_submitting. Picked files are cleaned in a worker before they join m_images, and a
 * submission sends a copy of that list. Both run as coroutines that may outlive the page, so they
 * hold it by QPointer and test it after waiting. Leaving goes through the navigator, where a guard
 * installed on first show asks about an open draft unless m_leaving is set.
 */
#include "features/feedback/feedback_page.h"

#include "app/localization/translator.h"
#include "features/feedback/feedback_image_sanitizer.h"
#include "features/settings/settings_controls.h"
#include "platform/file_picker.h"
#include "platform/navigator.h"
#include "platform/registry.h"
#include "platform/worker.h"
#include "services/api/api_client.h"
#include "services/logger/app_logger.h"
#include "widgets/glyphs/glyphs.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/layout/adaptive_layout.h"
#include "widgets/overlay_route.h"
#include "widgets/settings_rows.h"
#include "widgets/shared_controls.h"
#include "widgets/state_views.h"
#include "widgets/text_styles.h"
#include "widgets/view_theme.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Side of a square tile. The thumbnail size and the place of the remove button are derived from
// it.
constexpr int kTile = 72;

// One attached image, cropped to fill, with its round remove button; or the add tile.
class ImageTile : public QAbstractButton
{
public:
    ImageTile(const QImage &image, QWidget *parent)
        : QAbstractButton(parent)
        , m_image(image)
    {
        setFixedSize(kTile, kTile);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 10, 10);
        // The clip rounds the corners of whatever is drawn below, including the parts of the image
        // that reach beyond the tile.
        p.setClipPath(clip);
        // A null image is what makes this the add tile: a tinted square with the photo glyph in
        // its middle, darker under the mouse or with focus.
        if (m_image.isNull()) {
            p.fillRect(rect(), blendOver(settingsSectionColor(), t.scheme.onSurface,
                                         underMouse() || hasFocus() ? 0.10 : 0.05));
            Glyphs::paint(p, SettingsGlyph::photo, QRectF(24, 24, 24, 24), t.onSurfaceVariant());
            return;
        }
        // Expanding makes the shorter side fit and lets the longer one overflow evenly. A 288 x
        // 144 thumbnail becomes 144 x 72 in the 72 x 72 tile, so 36 is cut off on the left and on
        // the right.
        const QSizeF scaled = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        QRectF target(QPointF(), scaled);
        target.moveCenter(QRectF(rect()).center());
        p.drawImage(target, m_image);
        if (hasFocus())
            p.fillRect(rect(), withOpacity(t.scheme.onSurface, 0.12));
    }

private:
    QImage m_image;
};

// A child of its image tile, so a click on it goes to this button and does not open the preview
// beneath.
class RemoveButton : public QAbstractButton
{
public:
    explicit RemoveButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(22, 22);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(trKey(QStringLiteral("common.delete")));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ViewTheme t = ViewTheme::current();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Dark under any photo, whatever the theme.
        p.setBrush(withOpacity(t.scheme.inverseSurface, underMouse() ? 0.85 : 0.7));
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        p.setPen(QPen(t.scheme.onInverseSurface, 1.8, Qt::SolidLine, Qt::RoundCap));
        // The two strokes run between 8 and 14 and cross at 11, the centre of the 22 wide button.
        p.drawLine(QPointF(8, 8), QPointF(14, 14));
        p.drawLine(QPointF(14, 8), QPointF(8, 14));
    }
};

QLabel *requiredLabel(const QString &key, QWidget *parent)
{
    const ViewTheme t = ViewTheme::current();
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    // Our own translation followed by the marker; the text is escaped.
    label->setText(trKey(key).toHtmlEscaped() +
                   QStringLiteral(" <span style=\"color:%1\">*</span>").arg(t.scheme.error.name()));
    label->setFont(TextStyles::font(TextStyles::Role::titleSmall, QFont::DemiBold));
    // The palette colours the label's own text, while the span above overrides it for the marker
    // alone.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, t.scheme.onSurface);
    label->setPalette(pal);
    return label;
}

// Scales to twice the tile size so that the thumbnail stays sharp on a high-density screen. The
// shorter side becomes 144: a 4000 x 3000 photo is kept as 192 x 144, not at its full size.
QImage decodeThumb(const QByteArray &bytes)
{
    QImage image;
    image.loadFromData(bytes);
    return image.isNull()
               ? image
               : image.scaled(kTile * 2, kTile * 2, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
}

} // namespace

std::optional<FeedbackArguments> FeedbackPage::argumentsFrom(const QVariant &arguments)
{
    // The exact type is required. canConvert alone would also accept another type that has a
    // converter registered to this one.
    if (arguments.canConvert<FeedbackArguments>() &&
        arguments.metaType() == QMetaType::fromType<FeedbackArguments>())
        return arguments.value<FeedbackArguments>();
    return std::nullopt;
}

FeedbackPage::FeedbackPage(std::optional<FeedbackArguments> arguments, QWidget *parent)
    : QWidget(parent)
    , m_arguments(std::move(arguments))
{
    setObjectName(QStringLiteral("feedback-page"));
    const ViewTheme t = ViewTheme::current();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_back = new PageBackBar(nullptr, trKey(QStringLiteral("feedback.title")), true, this);
    connect(m_back, &PageBackBar::backRequested, this, [this] { close(false); });
    layout->addWidget(m_back);
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("feedback-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(20, 12, 20, 28);
    col->setSpacing(8);
    const QFont small = TextStyles::font(TextStyles::Role::bodySmall);

    // The card appears only when a title is known; a show id alone gives the user nothing to read.
    if (m_arguments && m_arguments->hasContext()) {
        auto *context = new SettingsCard(14);
        context->setObjectName(QStringLiteral("feedback-context"));
        auto *c = new QVBoxLayout(context);
        c->setContentsMargins(16, 12, 16, 12);
        c->setSpacing(2);
        c->addWidget(settingsLabel(trKey(QStringLiteral("feedback.contextLabel")), small,
                                   t.onSurfaceVariant(), context));
        auto *label = settingsLabel(m_arguments->contextLabel(),
                                    TextStyles::font(TextStyles::Role::bodyMedium, QFont::Medium),
                                    t.scheme.onSurface, context);
        label->setWordWrap(true);
        c->addWidget(label);
        col->addWidget(context);
        col->addSpacing(8);
    }

    col->addWidget(requiredLabel(QStringLiteral("feedback.descriptionLabel"), body));
    auto *descriptionCard = new SettingsCard(14);
    auto *d = new QVBoxLayout(descriptionCard);
    d->setContentsMargins(12, 10, 12, 12);
    d->setSpacing(10);
    m_description = new QPlainTextEdit(descriptionCard);
    m_description->setObjectName(QStringLiteral("feedback-description-field"));
    m_description->setPlaceholderText(trKey(QStringLiteral("feedback.descriptionHint")));
    m_description->setFrameShape(QFrame::NoFrame);
    // Room for six lines of the current font plus 12 for margins. The height is fixed, so longer
    // text scrolls inside the field and the page does not grow.
    m_description->setFixedHeight(m_description->fontMetrics().lineSpacing() * 6 + 12);
    m_description->viewport()->setAutoFillBackground(false);
    m_description->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
                                     .arg(t.scheme.onSurface.name(QColor::HexArgb)));
    d->addWidget(m_description);
    m_imageRow = new QWidget(descriptionCard);
    m_imageRow->setObjectName(QStringLiteral("feedback-images"));
    auto *row = new QHBoxLayout(m_imageRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    d->addWidget(m_imageRow);
    col->addWidget(descriptionCard);
    // Starts empty, as does the contact counter below; the refresh at the end of the constructor
    // fills both.
    m_descriptionCount = settingsLabel(QString(), small, t.onSurfaceVariant(), body);
    m_descriptionCount->setObjectName(QStringLiteral("feedback-description-count"));
    m_descriptionCount->setAlignment(Qt::AlignRight);
    col->addWidget(m_descriptionCount);

    col->addWidget(requiredLabel(QStringLiteral("feedback.contactLabel"), body));
    auto *contactCard = new SettingsCard(14);
    auto *cc = new QVBoxLayout(contactCard);
    cc->setContentsMargins(12, 6, 12, 6);
    m_contact = new QLineEdit(contactCard);
    m_contact->setObjectName(QStringLiteral("feedback-contact-field"));
    m_contact->setPlaceholderText(trKey(QStringLiteral("feedback.contactHint")));
    m_contact->setFrame(false);
    m_contact->setMinimumHeight(36);
    m_contact->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: %1; }")
                                 .arg(t.scheme.onSurface.name(QColor::HexArgb)));
    cc->addWidget(m_contact);
    col->addWidget(contactCard);
    m_contactCount = settingsLabel(QString(), small, t.onSurfaceVariant(), body);
    m_contactCount->setObjectName(QStringLiteral("feedback-contact-count"));
    m_contactCount->setAlignment(Qt::AlignRight);
    col->addWidget(m_contactCount);
    col->addSpacing(12);

    m_submit = settingsFilledButton(trKey(QStringLiteral("feedback.submit")), t.scheme.primary,
                                    t.scheme.onPrimary, body, 52);
    m_submit->setObjectName(QStringLiteral("feedback-submit"));
    // The spinner sits in a layout inside the button, so it is centred over the place of the
    // label, which refresh blanks while sending.
    auto *spinnerRow = new QHBoxLayout(m_submit);
    spinnerRow->setContentsMargins(0, 0, 0, 0);
    m_spinner = new AppSpinner(22, 2.5, m_submit);
    spinnerRow->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinner->hide();
    connect(m_submit, &QPushButton::clicked, this, [this] { (void)submit(); });
    col->addWidget(m_submit);
    col->addStretch(1);
    scroll->setWidget(new AdaptiveContentWidth(body));
    // The three layers must not fill themselves, or they would hide the background drawn in
    // paintEvent. This has to come after setWidget, which turns automatic filling on for the
    // widget it is given.
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->widget()->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);

    // The limiters: typing or pasting stops at the limit.
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] {
        // The limit works on the raw text and the counter on the trimmed one, so they can differ:
        // 500 characters ending in two spaces are all kept but shown as "498 / 500".
        const QString text = m_description->toPlainText();
        const QString kept = FeedbackForm::limitCharacters(text, FeedbackForm::kDescriptionMax);
        if (kept != text) {
            // Without the blocker setPlainText would emit textChanged and enter this handler
            // again. It also puts the cursor at the start, hence the move to the end, where typing
            // can go on.
            QSignalBlocker block(m_description);
            m_description->setPlainText(kept);
            m_description->moveCursor(QTextCursor::End);
        }
        refresh();
    });
    connect(m_contact, &QLineEdit::textChanged, this, [this](const QString &text) {
        const QString kept = FeedbackForm::limitCharacters(text, FeedbackForm::kContactMax);
        if (kept != text) {
            // Blocked for the same reason as the description; setText of a line edit already
            // leaves the cursor at the end.
            QSignalBlocker block(m_contact);
            m_contact->setText(kept);
        }
        refresh();
    });
    // Both need the widgets made above: rebuildImages the row's layout, refresh the counters, the
    // button and the spinner. They must stay last in the constructor.
    rebuildImages();
    refresh();
}

FeedbackPage::~FeedbackPage()
{
    *m_alive = false;
}

int FeedbackPage::descriptionLength() const
{
    return FeedbackForm::characterCount(m_description->toPlainText());
}

int FeedbackPage::contactLength() const
{
    return FeedbackForm::characterCount(m_contact->text());
}

// Outer whitespace does not make a draft, but a single attached image does, even with both fields
// empty.
bool FeedbackPage::hasDraft() const
{
    return !m_description->toPlainText().trimmed().isEmpty() || !m_contact->text().trimmed().isEmpty() ||
           !m_images.isEmpty();
}

bool FeedbackPage::canSubmit() const
{
    return FeedbackForm::canSubmit(m_description->toPlainText(), m_contact->text(), m_submitting);
}

// Brings what is shown in line with the fields and m_submitting. Nothing here is remembered
// between calls, so whoever changes one of these must call it afterwards.
void FeedbackPage::refresh()
{
    const ViewTheme t = ViewTheme::current();
    const int d = descriptionLength();
    const int c = contactLength();
    m_descriptionCount->setText(QStringLiteral("%1 / %2").arg(d).arg(FeedbackForm::kDescriptionMax));
    QPalette dp = m_descriptionCount->palette();
    // The description counter is in the error colour from the start, since an empty field is
    // already below the minimum.
    dp.setColor(QPalette::WindowText,
                d < FeedbackForm::kDescriptionMin ? t.scheme.error : t.onSurfaceVariant());
    m_descriptionCount->setPalette(dp);
    m_contactCount->setText(QStringLiteral("%1 / %2").arg(c).arg(FeedbackForm::kContactMax));
    QPalette cp = m_contactCount->palette();
    // An empty contact stays in the quiet colour; the error colour shows for 1 to 5 characters
    // only, once the user has begun to type.
    cp.setColor(QPalette::WindowText,
                c >= 1 && c < FeedbackForm::kContactMin ? t.scheme.error : t.onSurfaceVariant());
    m_contactCount->setPalette(cp);
    m_submit->setEnabled(canSubmit());
    // The label is emptied during sending to make room for the spinner, and comes back when
    // m_submitting is reset.
    m_submit->setText(m_submitting ? QString() : trKey(QStringLiteral("feedback.submit")));
    m_spinner->setVisible(m_submitting);
}

// Makes the whole row anew from m_images. The click handlers capture a position in the list, so
// after a removal the old tiles would point at the wrong images; patching single tiles is not
// enough.
void FeedbackPage::rebuildImages()
{
    auto *row = static_cast<QHBoxLayout *>(m_imageRow->layout());
    clearLayout(row);
    for (int i = 0; i < m_images.size(); ++i) {
        auto *tile = new ImageTile(decodeThumb(m_images[i].bytes), m_imageRow);
        tile->setObjectName(QStringLiteral("feedback-image-%1").arg(i));
        tile->setAccessibleName(m_images[i].filename);
        connect(tile, &QAbstractButton::clicked, this, [this, i] { previewImage(i); });
        auto *remove = new RemoveButton(tile);
        remove->setObjectName(QStringLiteral("feedback-image-remove-%1").arg(i));
        // Puts the 22 wide button at x 48 to 70 of the 72 wide tile, which leaves 2 at the right
        // edge and 2 at the top.
        remove->move(kTile - 24, 2);
        connect(remove, &QAbstractButton::clicked, this, [this, i] { removeImage(i); });
        row->addWidget(tile);
    }
    // The add tile disappears once kMaxImages are attached, and returns when one is removed.
    if (m_images.size() < FeedbackForm::kMaxImages) {
        auto *add = new ImageTile(QImage(), m_imageRow);
        add->setObjectName(QStringLiteral("feedback-add-image"));
        add->setAccessibleName(trKey(QStringLiteral("feedback.title")));
        connect(add, &QAbstractButton::clicked, this, [this] { (void)pickImages(); });
        row->addWidget(add);
    }
    row->addStretch(1);
}

// Lets the user pick files, cleans them one after another and appends the good ones. The tiles
// change once, after the last file. A file that fails is skipped and noted, and the others still
// go on.
qk::Future<void> FeedbackPage::pickImages()
{
    if (m_submitting || m_images.size() >= FeedbackForm::kMaxImages)
        return qk::Future<void>::ready();
    // The number of places left when the dialog opens; files picked beyond it are dropped without
    // a message.
    const int free = FeedbackForm::kMaxImages - int(m_images.size());
    // Without the registered picker (a wiring fault, logged by the registry) nothing is picked.
    auto *picker = qk::Registry::instance().require<qk::FilePicker>();
    if (!picker)
        return qk::Future<void>::ready();
    qk::FilePickRequest request;
    request.title = trKey(QStringLiteral("feedback.title"));
    request.nameFilter = QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.bmp *.gif *.heic)");
    request.several = true;
    const qk::Future<QList<QUrl>> picked = picker->pick(this, request);
    // The page is handed over as a QPointer and not captured, because it can be destroyed while
    // the dialog is open or the worker runs.
    return qk::toFuture(
        [](qk::Future<QList<QUrl>> picked, QPointer<FeedbackPage> self, int free) -> QCoro::Task<void> {
            const QStringList files = qk::localPathsOf(co_await picked);
            // Covers both a page that has gone and a dialog closed without a choice.
            if (!self || files.isEmpty())
                co_return;
            bool tooLarge = false;
            bool unsupported = false;
            QList<FeedbackImage> added;
            // Only the first free files count; one image at a time, in the picked order.
            for (const QString &path : files.mid(0, free)) {
                // Refused before it is read.
                if (QFileInfo(path).size() > FeedbackImageSanitizer::kMaxBytes) {
                    tooLarge = true;
                    continue;
                }
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly)) {
                    unsupported = true;
                    continue;
                }
                // However much the file has grown since the size test, at most 10,485,761 bytes
                // are brought into memory.
                const QByteArray bytes = file.read(FeedbackImageSanitizer::kMaxBytes + 1);
                file.close();
                // Decoding and encoding a large photo takes long enough to freeze the window, so
                // it happens off this thread. The lambda holds its own copy of the byte array,
                // which shares the data.
                const qk::Future<std::optional<FeedbackImageSanitizer::Result>> sanitized =
                    qk::runInWorker([bytes] { return FeedbackImageSanitizer::strip(bytes); });
                std::optional<FeedbackImageSanitizer::Result> clean;
                // An exception from the worker leaves clean empty, so it ends in the same branch
                // as an image that can't be decoded, and the remaining files are still handled.
                try {
                    clean = co_await sanitized;
                } catch (...) {
                }
                // The page may have been closed during the wait; nothing of it may be touched
                // before this test.
                if (!self)
                    co_return;
                if (!clean) {
                    unsupported = true;
                    continue;
                }
                // The size is tested again because re-encoding can enlarge a file, for example a
                // strongly compressed JPEG written anew at a higher quality.
                if (clean->bytes.size() > FeedbackImageSanitizer::kMaxBytes) {
                    tooLarge = true;
                    continue;
                }
                // The name takes the extension of the new encoding, since the media type is later
                // derived from it: "photo.webp" re-encoded as JPEG is attached as "photo.jpg".
                added.append(
                    {clean->bytes, FeedbackForm::filenameFor(QFileInfo(path).fileName(), clean->extension)});
            }
            if (!self)
                co_return;
            // The limit is tested again for each image, as m_images may have changed since free
            // was counted. With two already there and two added, only the first gets in.
            for (const FeedbackImage &image : added)
                if (self->m_images.size() < FeedbackForm::kMaxImages)
                    self->m_images.append(image);
            // The flags gather the failures of all files, so five files that are too large give
            // one message and not five.
            if (tooLarge)
                self->showMessage(trKey(QStringLiteral("feedback.imageTooLarge")));
            if (unsupported)
                self->showMessage(trKey(QStringLiteral("feedback.imageUnsupported")));
            self->rebuildImages();
            self->refresh();
        }(picked, QPointer<FeedbackPage>(this), free));
}

void FeedbackPage::removeImage(int index)
{
    // The position comes from a tile's handler and is checked against the list as it is now.
    if (index < 0 || index >= m_images.size())
        return;
    m_images.removeAt(index);
    rebuildImages();
    refresh();
}

void FeedbackPage::previewImage(int index)
{
    QWidget *host = window();
    if (index < 0 || index >= m_images.size() || !host)
        return;
    // The viewer gets the whole list and not just the tapped image, so that the user can move
    // through it. The placement function below returns a rectangle as large as the host, which
    // makes it cover the window.
    auto *route = new OverlayRoute(host, QStringLiteral("image-preview"), Qt::transparent, true, 160);
    route->present(new ImagePreviewPage(m_images, index),
                   [](const QSizeF &h, QWidget *) { return QRectF(QPointF(), h); });
}

qk::Future<void> FeedbackPage::submit()
{
    // canSubmit is false while m_submitting is set, so a second call during a running submission
    // sends nothing.
    if (!canSubmit())
        return qk::Future<void>::ready();
    if (QWidget *focused = focusWidget())
        focused->clearFocus();
    // Set before refresh and before the coroutine starts, so the button is already disabled when
    // the request goes out.
    m_submitting = true;
    refresh();
    auto *client = qk::Registry::instance().tryFind<ApiClient>();
    const QString description = FeedbackForm::descriptionToSend(m_description->toPlainText(), m_arguments);
    const QString contact = m_contact->text().trimmed();
    // Text and images are passed by value: what the user edits or removes during the upload does
    // not alter the request.
    return qk::toFuture([](ApiClient *client, QString description, QString contact,
                           QList<FeedbackImage> images, QPointer<FeedbackPage> self) -> QCoro::Task<void> {
        // Stays empty when the request raised; otherwise it holds the server's answer, which may
        // itself be a refusal.
        std::optional<FeedbackForm::Outcome> outcome;
        try {
            // Thrown inside the try block so that a missing client takes the same way as a failed
            // request: it is logged and the user sees the general failure text.
            if (!client)
                throw std::runtime_error("no server client");
            const qk::Future<FeedbackForm::Outcome> sent =
                FeedbackForm::submit(client->http, description, contact, images);
            outcome = co_await sent;
        } catch (...) {
            AppLogger::instance().w(QStringLiteral("Feedback submit error"),
                                    errorTextOf(std::current_exception()));
        }
        if (!self)
            co_return;
        // Reset on success and failure alike. After a failure the fields and images are still
        // there and the button can be used again.
        self->m_submitting = false;
        self->refresh();
        if (outcome && outcome->ok) {
            // The window is kept before closing because the page may be destroyed by the pop. The
            // toast is attached to the window and so can outlast the form; self is not used after
            // close.
            QPointer<QWidget> context = self->window();
            self->close(true);
            showSettingsToast(context, QStringLiteral("feedback.title"),
                              trKey(QStringLiteral("feedback.submitSuccess")));
            co_return;
        }
        // The server's own message comes first. The translated text stands in when there is none,
        // which includes a request that raised.
        self->showMessage(outcome && outcome->message ? *outcome->message
                                                      : trKey(QStringLiteral("feedback.submitFailed")));
    }(client, description, contact, m_images, QPointer<FeedbackPage>(this)));
}

// The guard's answer to a pop: true lets it happen. With no draft, or after a successful
// submission, it is ready at once; otherwise the user decides in the dialog.
qk::Future<bool> FeedbackPage::confirmDiscard()
{
    if (m_leaving || !hasDraft())
        return qk::Future<bool>::ready(true);
    ConfirmDialogOptions options;
    options.title = trKey(QStringLiteral("feedback.discard.title"));
    options.cancelLabel = trKey(QStringLiteral("feedback.discard.stay"));
    options.destructive = true;
    return showConfirmDialog(this, trKey(QStringLiteral("feedback.discard.confirm")),
                             trKey(QStringLiteral("feedback.discard.body")), options);
}

void FeedbackPage::close(bool bypassGuard)
{
    // Looks upwards for the nearest navigator. Without one, or when it has nothing to pop, the
    // call does nothing.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *nav = qobject_cast<qk::Navigator *>(w)) {
            if (!nav->canPop())
                return;
            // A successful submission closes the form whatever it holds.
            m_leaving = bypassGuard;
            (void)nav->maybePop();
            return;
        }
}

void FeedbackPage::showMessage(const QString &text)
{
    showSettingsToast(this, QStringLiteral("feedback.title"), text, 2000);
}

void FeedbackPage::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // One guard is enough for the life of the page. Later show events, such as after the window
    // was hidden, must not add another.
    if (m_guardInstalled)
        return;
    // The route that shows the form refuses an ordinary pop while a draft is open.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *nav = qobject_cast<qk::Navigator *>(w)) {
            // Only the route that holds this page may get the guard; on another one it would ask
            // about this draft when that route is left. If the test fails, the flag stays unset
            // and the next show tries again.
            if (qk::Route *top = nav->top(); top && top->page() && top->page()->isAncestorOf(this)) {
                // The route may call the guard after the page is gone, in which case there is no
                // draft left to protect and the pop is allowed.
                QPointer<FeedbackPage> self(this);
                top->addPopGuard(
                    [self] { return self ? self->confirmDiscard() : qk::Future<bool>::ready(true); });
                m_guardInstalled = true;
            }
            return;
        }
}

void FeedbackPage::mousePressEvent(QMouseEvent *e)
{
    // A tap outside the fields takes the keyboard focus away.
    if (QWidget *focused = focusWidget())
        focused->clearFocus();
    QWidget::mousePressEvent(e);
}

void FeedbackPage::paintEvent(QPaintEvent *)
{
    // The scroll area and its content are transparent, so this colour is what shows behind the
    // cards.
    QPainter p(this);
    p.fillRect(rect(), settingsBackgroundColor());
}

// ---- ImagePreviewPage ----

ImagePreviewPage::ImagePreviewPage(const QList<FeedbackImage> &images, int index, QWidget *parent)
    : QWidget(parent)
    , m_index(index)
{
    setObjectName(QStringLiteral("image-preview"));
    setFocusPolicy(Qt::StrongFocus);
    for (const FeedbackImage &image : images) {
        QImage decoded;
        decoded.loadFromData(image.bytes);
        // An image that fails to decode is added as a null one. Leaving it out would shift the
        // positions after it away from those of the form's list.
        m_images.append(decoded);
    }
    auto *back = new CircleNavButton(
        Glyphs::icon(AppIcons::Glyph::backChevron, Qt::white),
        [this] {
            if (auto *route = OverlayRoute::of(this))
                route->dismiss();
        },
        trKey(QStringLiteral("common.close")), this);
    back->setObjectName(QStringLiteral("image-preview-back"));
    back->move(12, 12);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("image-preview-title"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(TextStyles::font(TextStyles::Role::titleMedium, QFont::DemiBold));
    QPalette pal = m_title->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    m_title->setPalette(pal);
    showIndex(index);
    // Queued because the page is not shown yet while it is being constructed. By the time the
    // event loop runs this, the caller has presented it, and the arrow and zoom keys reach
    // keyPressEvent.
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
}

QString ImagePreviewPage::title() const
{
    // The position is given from 1, so index 1 of three images reads "2 / 3". A single image has
    // no title.
    return m_images.size() >= 2 ? QStringLiteral("%1 / %2").arg(m_index + 1).arg(m_images.size()) : QString();
}

void ImagePreviewPage::showIndex(int index)
{
    // Besides having nothing to show, an empty list would give the clamp below an upper bound of
    // -1, under its lower bound.
    if (m_images.isEmpty())
        return;
    // Positions stop at the ends and do not wrap round: Right on the last image stays there. The
    // zoom still returns to 1, as it does on every move.
    m_index = std::clamp(index, 0, int(m_images.size()) - 1);
    m_zoom = 1.0;
    m_title->setText(title());
    m_title->adjustSize();
    m_title->move((width() - m_title->width()) / 2, 22);
    update();
}

void ImagePreviewPage::setZoom(double zoom)
{
    // The key and wheel steps multiply freely and rely on this clamp to stay in range.
    m_zoom = std::clamp(zoom, kMinZoom, kMaxZoom);
    update();
}

void ImagePreviewPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The preview is a photo viewer: black in both themes.
    p.fillRect(rect(), Qt::black);
    // Centred again on each paint, because the width known in showIndex can be out of date: the
    // first call comes from the constructor, and the window can be resized later.
    m_title->move((width() - m_title->width()) / 2, 22);
    if (m_images.isEmpty() || m_images[m_index].isNull())
        return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage &image = m_images[m_index];
    // Zoom 1 is the whole image fitted into the view. A 4000 x 3000 photo in a 1000 x 900 view is
    // drawn at 1000 x 750; at zoom 2 it is 2000 x 1500, still centred, with its edges outside the
    // view.
    const QSizeF fitted = QSizeF(image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio) * m_zoom;
    QRectF target(QPointF(), fitted);
    target.moveCenter(QRectF(rect()).center());
    p.drawImage(target, image);
}

void ImagePreviewPage::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Left:
        showIndex(m_index - 1);
        return;
    case Qt::Key_Right:
        showIndex(m_index + 1);
        return;
    case Qt::Key_Plus:
    // On many keyboards plus shares its key with the equals sign, so zooming in works without
    // Shift.
    case Qt::Key_Equal:
        setZoom(m_zoom * 1.25);
        return;
    case Qt::Key_Minus:
        // The inverse of the step for plus, so one press of each returns to the same zoom unless
        // the clamp cut one of them.
        setZoom(m_zoom / 1.25);
        return;
    default:
        // Other keys are passed on, so that a parent can still act on them.
        QWidget::keyPressEvent(e);
    }
}

void ImagePreviewPage::wheelEvent(QWheelEvent *e)
{
    // Each event is one step, however far the wheel turned.
    setZoom(m_zoom * (e->angleDelta().y() > 0 ? 1.1 : 1 / 1.1));
}

void ImagePreviewPage::mousePressEvent(QMouseEvent *e)
{
    m_pressX = e->position().x();
}

void ImagePreviewPage::mouseReleaseEvent(QMouseEvent *e)
{
    // A horizontal swipe moves to the next or previous image.
    const double dx = e->position().x() - m_pressX;
    // Up to 60 counts as a click or a shaky hand. A drag to the left has a negative dx and brings
    // the next image: pressed at 300 and released at 200 gives -100, so the index goes up by one.
    if (std::abs(dx) > 60)
        showIndex(m_index + (dx < 0 ? 1 : -1));
}
