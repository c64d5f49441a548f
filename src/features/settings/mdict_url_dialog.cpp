/*
 * Builds the form that asks for a download link, checks the link and hands it back through the
 * overlay route. User typing, a programmatic text change and a refused submit all end in
 * refresh(), which decides from m_invalid and m_pending which notes under the field are shown.
 * submit() is where the link is validated: it either leaves as the route's result, or m_invalid is
 * set and the dialog stays open. Cancel pops the route without a value.
 */
#include "features/settings/mdict_url_dialog.h"

#include "app/config/app_config.h"
#include "app/localization/translator.h"
#include "widgets/layout/adaptive_dialogs.h"
#include "widgets/overlay_route.h"
#include "widgets/view_theme.h"

#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The format is fixed to plain text because a QLabel otherwise guesses it and could render a
// string with tags as markup.
QLabel *plainText(const QString &text, const QString &name, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

void setTextColour(QWidget *w, const QColor &c)
{
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, c);
    w->setPalette(pal);
}

} // namespace

bool MdictUrlDialog::acceptsLink(const QUrl &link, bool testEnvironment)
{
    if (!link.isValid() || link.host().isEmpty())
        return false;
    if (link.scheme() == u"https")
        return true;
    if (!testEnvironment || link.scheme() != u"http")
        return false;
    // QHostAddress parses literal IP addresses and looks nothing up, so a host name leaves it
    // null. That is why localhost has to be compared by name.
    const QHostAddress address(link.host());
    return link.host() == u"localhost" || (!address.isNull() && address.isLoopback());
}

MdictUrlDialog::MdictUrlDialog(OverlayRoute &route, std::optional<QUrl> pending, QWidget *parent)
    : QWidget(parent)
    , m_route(&route)
    , m_pending(std::move(pending))
{
    setObjectName(QStringLiteral("mdict-url-dialog"));
    const ViewTheme t = ViewTheme::current();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 20);
    column->setSpacing(0);

    auto *title =
        plainText(trKey(QStringLiteral("mdict.importUrl")), QStringLiteral("mdict-url-title"), this);
    QFont tf = title->font();
    tf.setPixelSize(20);
    tf.setWeight(QFont::DemiBold);
    title->setFont(tf);
    setTextColour(title, t.scheme.onSurface);
    column->addWidget(title);
    column->addSpacing(16);
    auto *hint = plainText(trKey(QStringLiteral("mdict.urlHint")), QStringLiteral("mdict-url-hint"), this);
    setTextColour(hint, t.onSurfaceVariant());
    column->addWidget(hint);
    column->addSpacing(12);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("mdict-url-field"));
    m_field->setPlaceholderText(QStringLiteral("https://"));
    m_field->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_field->setMinimumHeight(48);
    m_field->setClearButtonEnabled(false);
    // The text is set before the signals are connected, so nothing reacts to it yet; the refresh()
    // at the end of the constructor sets the notes for it.
    if (m_pending)
        m_field->setText(m_pending->toString());
    column->addWidget(m_field);
    m_error = plainText(trKey(QStringLiteral("mdict.urlInvalid")), QStringLiteral("mdict-url-error"), this);
    setTextColour(m_error, t.scheme.error);
    m_error->setContentsMargins(4, 6, 4, 0);
    column->addWidget(m_error);
    m_resume = plainText(trKey(QStringLiteral("mdict.urlResume")), QStringLiteral("mdict-url-resume"), this);
    setTextColour(m_resume, t.onSurfaceVariant());
    QFont sf = m_resume->font();
    sf.setPointSizeF(sf.pointSizeF() * 0.9);
    m_resume->setFont(sf);
    m_resume->setContentsMargins(4, 8, 4, 0);
    column->addWidget(m_resume);
    column->addSpacing(20);

    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    row->addStretch();
    auto *cancel = dialogTextButton(trKey(QStringLiteral("common.cancel")), this);
    cancel->setObjectName(QStringLiteral("mdict-url-cancel"));
    auto *download = dialogFilledButton(trKey(QStringLiteral("mdict.download")), false, this);
    download->setObjectName(QStringLiteral("mdict-url-download"));
    row->addWidget(cancel);
    row->addWidget(download);
    column->addLayout(row);

    // HexArgb keeps the alpha of the theme colours, which the short #RRGGBB form would drop.
    m_field->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 12px; padding: 0 12px;"
                       " color: %2; background: transparent; }"
                       "QLineEdit:focus { border: 2px solid %3; }")
            .arg(t.scheme.outline.name(QColor::HexArgb), t.scheme.onSurface.name(QColor::HexArgb),
                 t.scheme.primary.name(QColor::HexArgb)));

    QPointer<OverlayRoute> r(&route);
    connect(cancel, &QPushButton::clicked, this, [r] {
        if (r)
            r->pop();
    });
    connect(download, &QPushButton::clicked, this, [this] { submit(); });
    connect(m_field, &QLineEdit::returnPressed, this, [this] { submit(); });
    // Only an edit by the user clears the error. textChanged also fires for setText(), so the
    // resume note follows a programmatic change while m_invalid stays as it was.
    connect(m_field, &QLineEdit::textEdited, this, [this] {
        m_invalid = false;
        refresh();
    });
    connect(m_field, &QLineEdit::textChanged, this, [this] { refresh(); });
    refresh();
    // Focus waits for the next pass of the event loop, when the constructor has returned and the
    // caller could place the dialog.
    QTimer::singleShot(0, m_field, [field = QPointer<QLineEdit>(m_field)] {
        if (field)
            field->setFocus(Qt::OtherFocusReason);
    });
}

void MdictUrlDialog::refresh()
{
    m_error->setVisible(m_invalid);
    // Compares trimmed text, as submit() does, so spaces around a pasted link don't hide the note.
    // Without a pending link it stays hidden.
    m_resume->setVisible(m_pending && m_field->text().trimmed() == m_pending->toString());
    updateGeometry();
}

void MdictUrlDialog::submit()
{
    // StrictMode makes a malformed link invalid where the default tolerant mode would repair it,
    // so acceptsLink() sees what was really typed.
    const QUrl link(m_field->text().trimmed(), QUrl::StrictMode);
    if (!acceptsLink(link, AppEnv::selected() != AppEnv::prod)) {
        m_invalid = true;
        refresh();
        return;
    }
    if (m_route)
        m_route->pop(QVariant::fromValue(link));
}

// The wrapped labels make the height depend on the width, so the width is settled first: a natural
// width of 700 becomes 460, one of 200 becomes 320, and the height is then asked for that width.
QSize MdictUrlDialog::sizeHint() const
{
    const int w = std::clamp(QWidget::sizeHint().width(), 320, 460);
    return {w, heightForWidth(w)};
}
