/*
 * Lays out the onboarding screen and links it to OnboardingController. The option cards and the
 * start button paint themselves and merely signal a click or key press; a card does not select
 * itself. The page passes the signals to the controller, and refresh() writes the controller's
 * choice and busy flag back into the widgets, so what is shown follows the controller. Texts,
 * colours and state are updated apart from each other by retranslate(), restyle() and refresh(),
 * each tied to its own notification and called once at the end of the constructor.
 */
#include "features/onboarding/onboarding_page.h"

#include "app/localization/translator.h"
#include "app/theme/podcast_tokens.h"
#include "features/onboarding/onboarding_controller.h"
#include "services/language/language_settings_service.h"
#include "widgets/view_theme.h"

#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

constexpr int kLogoSize = 64;
constexpr int kLogoRadius = 16;
constexpr int kContentMaxWidth = 520;

// Blends each channel, alpha included, in a straight line: t = 0 gives a, t = 1 gives b, and a
// channel going from 0.2 to 0.6 is 0.4 at t = 0.5. Keep t within 0 to 1, or a channel may leave
// the range QColor accepts.
QColor mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t,
                            a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// The pen is 2 wide and centred on its path, so moving the path in by 1 keeps the whole stroke
// inside rect. Without that, the outer half would be cut off at the widget's edge.
void paintFocusRing(QPainter &p, const QRectF &rect, double radius, const QColor &color)
{
    QPen pen(color, 2);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
}

QLabel *textLabel(QWidget *parent, const QString &name, int pixelSize, QFont::Weight weight,
                  Qt::Alignment alignment = Qt::AlignLeft)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    // Translated text is shown as it stands, even if it contains something that looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(alignment);
    QFont f = label->font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    label->setFont(f);
    return label;
}

class LogoView : public QWidget
{
public:
    explicit LogoView(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("onboarding-logo"));
        setFixedSize(kLogoSize, kLogoSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(rect(), kLogoRadius, kLogoRadius);
        // The clip must be set before rendering, as it is what rounds the corners of the drawing.
        p.setClipPath(clip);
        // Loaded at the first paint and then shared by all later ones, so repaints do not parse
        // the image again.
        static QSvgRenderer renderer(QStringLiteral(":/app/icons/logo.svg"));
        renderer.render(&p, rect());
    }
};

} // namespace

// A card that is not interactive takes no focus, keeps the normal cursor and never emits
// activated(), yet paints its selection like the others.
OnboardingOptionCard::OnboardingOptionCard(const QString &objectName, bool interactive, QWidget *parent)
    : QWidget(parent)
    , m_interactive(interactive)
    , m_animation(new QVariantAnimation(this))
{
    setObjectName(objectName);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (interactive) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }
    setAttribute(Qt::WA_Hover);
    m_animation->setDuration(kAnimationMs);
    // m_t is the painted progress of the selection, from 0 to 1. Each animation step stores it and
    // repaints.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_t = v.toDouble();
        update();
    });
}

void OnboardingOptionCard::setLabel(const QString &label)
{
    m_label = label;
    // The label is painted and not held by a child QLabel, so assistive tools can learn it only
    // from here.
    setAccessibleName(label);
    update();
}

// m_selected changes at once while m_t follows through the animation. The animation starts from
// the present m_t, so a card deselected at 0.4 fades from 0.4 to 0 without jumping to full first.
// A repeated value with nothing running just settles m_t at its end.
void OnboardingOptionCard::setSelected(bool selected)
{
    if (selected == m_selected && m_animation->state() != QAbstractAnimation::Running) {
        m_t = selected ? 1 : 0;
        update();
        return;
    }
    m_selected = selected;
    m_animation->stop();
    m_animation->setStartValue(m_t);
    m_animation->setEndValue(selected ? 1.0 : 0.0);
    // A hidden card jumps to its end state, so the page opens with the current choice already
    // filled in and not fading in.
    if (isVisible())
        m_animation->start();
    else
        m_t = selected ? 1 : 0;
    update();
}

QSize OnboardingOptionCard::sizeHint() const
{
    return {320, 60};
}

// Paints from back to front: fill, selection border, focus ring, label, mark. Fill and border
// follow m_t and fade, whereas the mark follows m_selected and switches at once.
void OnboardingOptionCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const PodcastTokens tokens = PodcastTokens::of(this);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor background = mix(tokens.surface, tokens.accentTint, m_t);
    // Hovering moves an unselected card 35% of the way towards the selected tint, so it stays
    // distinct from a chosen one.
    if (m_interactive && m_hovered && !m_selected)
        background = mix(background, tokens.accentTint, 0.35);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(box, kRadius, kRadius);
    if (m_t > 0) {
        QColor border = tokens.accent;
        // The border fades in with the fill: at m_t = 0.5 it is half transparent.
        border.setAlphaF(m_t);
        p.setPen(QPen(border, 2));
        p.setBrush(Qt::NoBrush);
        // One unit further in and a radius one smaller, so the border's corners run parallel to
        // those of the fill.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), kRadius - 1, kRadius - 1);
    }
    if (hasFocus())
        paintFocusRing(p, QRectF(rect()), kRadius + 1, tokens.textPrimary);

    QFont f = font();
    f.setPixelSize(16);
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(tokens.textPrimary);
    // The right inset leaves room for the mark: its centre is 32 from the edge and its radius 12,
    // so it reaches 44 in, and text ending at 56 keeps a gap of 12.
    const QRectF text = box.adjusted(20, 0, -56, 0);
    p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(m_label, Qt::ElideRight, int(text.width())));

    // The mark: a filled check circle when selected, an empty ring otherwise.
    const QPointF c(box.right() - 32, box.center().y());
    if (m_selected) {
        p.setPen(Qt::NoPen);
        p.setBrush(tokens.accent);
        p.drawEllipse(c, 12, 12);
        QPen check(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(check);
        QPainterPath path;
        path.moveTo(c + QPointF(-5, 0.5));
        path.lineTo(c + QPointF(-1.5, 4));
        path.lineTo(c + QPointF(5.5, -3.5));
        p.drawPath(path);
    } else {
        p.setPen(QPen(tokens.textTertiary, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(c, 10, 10);
    }
}

// Acts on release, and only inside the card, so pressing and then dragging off drops the click.
void OnboardingOptionCard::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (m_interactive && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT activated();
}

void OnboardingOptionCard::keyPressEvent(QKeyEvent *event)
{
    if (m_interactive &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        Q_EMIT activated();
        return;
    }
    // Other keys go to the base class, which leaves them unaccepted so that a parent can handle
    // them.
    QWidget::keyPressEvent(event);
}

void OnboardingOptionCard::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void OnboardingOptionCard::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

OnboardingStartButton::OnboardingStartButton(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("onboarding-start"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(kMinHeight);
}

void OnboardingStartButton::setLabel(const QString &label)
{
    m_label = label;
    setAccessibleName(label);
    update();
}

// The early return keeps a repeated call from touching the timer. The timer runs only while busy,
// so an idle button causes no repaints, and m_timer is 0 when there is none.
void OnboardingStartButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    setCursor(busy ? Qt::ArrowCursor : Qt::PointingHandCursor);
    if (busy && !m_timer)
        m_timer = startTimer(16);
    else if (!busy && m_timer) {
        killTimer(m_timer);
        m_timer = 0;
    }
    update();
}

QSize OnboardingStartButton::sizeHint() const
{
    return {320, kMinHeight};
}

void OnboardingStartButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const PodcastTokens tokens = PodcastTokens::of(this);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    QLinearGradient g(box.topLeft(), box.bottomRight());
    g.setColorAt(0, tokens.accentLight);
    g.setColorAt(1, m_hovered && !m_busy ? tokens.accentStrong : tokens.accent);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    // Half the height rounds the ends fully: a box 54 high gets a radius of 27.
    const double radius = box.height() / 2;
    p.drawRoundedRect(box, radius, radius);
    if (hasFocus())
        paintFocusRing(p, QRectF(rect()), radius + 1, tokens.textPrimary);
    if (m_busy) {
        const QRectF spin(box.center().x() - 11, box.center().y() - 11, 22, 22);
        QPen pen(Qt::white, 2.4);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus turns
        // the arc clockwise as m_angle grows. It spans 270 degrees, and the open quarter makes the
        // turning visible. The label is left out while busy.
        p.drawArc(spin, -m_angle * 16, 270 * 16);
        return;
    }
    QFont f = font();
    f.setPixelSize(17);
    f.setWeight(QFont::Bold);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, m_label);
}

void OnboardingStartButton::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (!m_busy && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void OnboardingStartButton::keyPressEvent(QKeyEvent *event)
{
    if (!m_busy &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        Q_EMIT clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

// 6 degrees every 16 ms make a turn in 60 ticks, a little under a second. The remainder takes 354
// back to 0, so the angle stays below 360.
void OnboardingStartButton::timerEvent(QTimerEvent *)
{
    m_angle = (m_angle + 6) % 360;
    update();
}

void OnboardingStartButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void OnboardingStartButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}

// The controller must not be null: it is already read while the page is being built. The options
// sit in a scroll area and the start button in a bar below it, so the button stays in view when a
// low window makes the options scroll.
OnboardingPage::OnboardingPage(OnboardingController *controller, QWidget *parent)
    : QWidget(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("onboarding-page"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("onboarding-scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither the viewport nor the body fills its background, which lets the gradient from
    // paintEvent() show through.
    scroll->viewport()->setAutoFillBackground(false);
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("onboarding-body"));
    body->setAutoFillBackground(false);
    auto *bodyRow = new QHBoxLayout(body);
    bodyRow->setContentsMargins(24, 48, 24, 24);
    auto *column = new QWidget(body);
    // In a window 1000 wide the margins leave 952, the column takes 520 of it, and the layout
    // keeps it in the middle. The bottom bar uses the same limit and side margins, so both columns
    // line up.
    column->setMaximumWidth(kContentMaxWidth);
    bodyRow->addWidget(column);
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    m_logo = new LogoView(column);
    // The colour is left to restyle(), since it depends on the theme.
    auto *glow = new QGraphicsDropShadowEffect(m_logo);
    glow->setOffset(0, 6);
    glow->setBlurRadius(24);
    m_logo->setGraphicsEffect(glow);
    col->addWidget(m_logo, 0, Qt::AlignHCenter);
    col->addSpacing(16);
    m_name = textLabel(column, QStringLiteral("onboarding-product-name"), 28, QFont::Black, Qt::AlignHCenter);
    m_name->setText(QStringLiteral("Quokka"));
    col->addWidget(m_name);
    col->addSpacing(6);
    m_subtitle =
        textLabel(column, QStringLiteral("onboarding-brand-subtitle"), 15, QFont::Normal, Qt::AlignHCenter);
    col->addWidget(m_subtitle);
    col->addSpacing(36);

    m_learningTitle = textLabel(column, QStringLiteral("onboarding-learning-title"), 18, QFont::Bold);
    col->addWidget(m_learningTitle);
    col->addSpacing(12);
    // Selected for good: the card is not interactive and nothing is connected to it.
    m_english = new OnboardingOptionCard(QStringLiteral("onboarding-learning-english"), false, column);
    m_english->setSelected(true);
    col->addWidget(m_english);
    col->addSpacing(32);

    m_nativeTitle = textLabel(column, QStringLiteral("onboarding-native-title"), 18, QFont::Bold);
    col->addWidget(m_nativeTitle);
    col->addSpacing(4);
    m_nativeSubtitle = textLabel(column, QStringLiteral("onboarding-native-subtitle"), 14, QFont::Normal);
    col->addWidget(m_nativeSubtitle);
    col->addSpacing(12);
    m_zh = new OnboardingOptionCard(QStringLiteral("onboarding-native-zh"), true, column);
    col->addWidget(m_zh);
    col->addSpacing(12);
    m_ja = new OnboardingOptionCard(QStringLiteral("onboarding-native-ja"), true, column);
    col->addWidget(m_ja);
    col->addStretch();
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("onboarding-bottom-bar"));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(24, 12, 24, 20);
    auto *barColumn = new QWidget(bar);
    barColumn->setMaximumWidth(kContentMaxWidth);
    barRow->addWidget(barColumn);
    auto *barCol = new QVBoxLayout(barColumn);
    barCol->setContentsMargins(0, 0, 0, 0);
    barCol->setSpacing(10);
    m_start = new OnboardingStartButton(barColumn);
    barCol->addWidget(m_start);
    m_footnote =
        textLabel(barColumn, QStringLiteral("onboarding-footnote"), 12, QFont::Normal, Qt::AlignHCenter);
    barCol->addWidget(m_footnote);
    outer->addWidget(bar);

    // The cards are not marked here. The controller's new choice comes back through the listener
    // below, and refresh() then moves the mark.
    connect(m_zh, &OnboardingOptionCard::activated, this, [this] {
        m_controller->selectNativeLang(QString::fromLatin1(LanguageSettingsService::kZhHans));
    });
    connect(m_ja, &OnboardingOptionCard::activated, this,
            [this] { m_controller->selectNativeLang(QString::fromLatin1(LanguageSettingsService::kJa)); });
    connect(m_start, &OnboardingStartButton::clicked, this, [this] {
        // A failure leaves the page as it was, ready to try again.
        (void)m_controller->complete();
    });
    m_controller->selectedNativeLang().listen(this, [this] { refresh(); });
    m_controller->busy.listen(this, [this] { refresh(); });
    AppTranslator::instance().locale.listen(this, [this] { retranslate(); });
    followTheme(this, [this] { restyle(); });
    // Fills in the starting texts, colours and state directly, without waiting for a first change
    // to be reported.
    retranslate();
    restyle();
    refresh();
}

void OnboardingPage::retranslate()
{
    m_subtitle->setText(trKey(QStringLiteral("onboarding.brandSubtitle")));
    m_learningTitle->setText(trKey(QStringLiteral("onboarding.learningTitle")));
    m_english->setLabel(trKey(QStringLiteral("onboarding.learning.english")));
    m_nativeTitle->setText(trKey(QStringLiteral("onboarding.nativeTitle")));
    m_nativeSubtitle->setText(trKey(QStringLiteral("onboarding.nativeSubtitle")));
    m_zh->setLabel(trKey(QStringLiteral("language.zh")));
    m_ja->setLabel(trKey(QStringLiteral("language.ja")));
    m_start->setLabel(trKey(QStringLiteral("onboarding.start")));
    m_footnote->setText(trKey(QStringLiteral("onboarding.footnote")));
}

void OnboardingPage::restyle()
{
    const PodcastTokens tokens = PodcastTokens::of(this);
    // Changes a copy of the label's own palette, so the other colour roles stay as they were.
    auto colour = [](QLabel *label, const QColor &c) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, c);
        label->setPalette(pal);
    };
    for (QLabel *l : {m_name, m_learningTitle, m_nativeTitle})
        colour(l, tokens.textPrimary);
    for (QLabel *l : {m_subtitle, m_nativeSubtitle})
        colour(l, tokens.textSecondary);
    colour(m_footnote, tokens.textTertiary);
    if (auto *glow = qobject_cast<QGraphicsDropShadowEffect *>(m_logo->graphicsEffect())) {
        QColor c = tokens.accent;
        c.setAlphaF(0.35);
        glow->setColor(c);
    }
    update();
}

// Compares the code with both choices, so at most one card is marked: "ja" clears the first and
// marks the second. It can run at any time, because the setters cope with values they already
// have.
void OnboardingPage::refresh()
{
    const QString code = m_controller->selectedNativeLang()();
    m_zh->setSelected(code == QLatin1String(LanguageSettingsService::kZhHans));
    m_ja->setSelected(code == QLatin1String(LanguageSettingsService::kJa));
    m_start->setBusy(m_controller->busy());
}

void OnboardingPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Starting is the page's main action: Space or Enter takes the default choice.
    m_start->setFocus(Qt::OtherFocusReason);
}

// The tint at the top fades into the page background at 60% of the height and stays flat below: in
// a page 800 high the fade ends at 480.
void OnboardingPage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const PodcastTokens tokens = PodcastTokens::of(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, tokens.accentTint);
    g.setColorAt(0.6, tokens.pageBackground);
    g.setColorAt(1, tokens.pageBackground);
    p.fillRect(rect(), g);
}
