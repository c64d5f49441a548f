// Small views several pages share: glass panels, segmented switches, round buttons, the back bar,
// hover feedback, paged tab labels, the pane divider and the fold crease shading.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVariantAnimation;

// A frosted panel around a child: what lies beneath blurred (Gaussian, sigma 24), under a
// translucent surface fill (82 % dark, 92 % light), a hairline border and a soft shadow.
class GlassSurface : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kBlurSigma = 24;
    static constexpr double kDarkFill = 0.82;
    static constexpr double kLightFill = 0.92;

    GlassSurface(QWidget *child, double cornerRadius, QWidget *parent = nullptr);
    QWidget *child() const { return m_child; }
    double cornerRadius() const { return m_radius; }
    QSize sizeHint() const override;
    // Without the shadow effect (an owner that repaints the glass often draws the shadow itself,
    // since an effect renders the whole surface again on every update).
    void setCastsShadow(bool casts);
    // Repaints rect of child (in its coordinates) over the backdrop drawn last, when nothing else
    // needs a repaint in that frame: for a child's own frequent changes (a progress line).
    void updateOverBackdrop(QWidget *child, const QRect &rect);
    // Paints the glass of surface (what lies beneath it, blurred, the fill and the border) into
    // box, for views that draw their own glass (one that fades, say).
    static void paintGlass(QPainter &p, QWidget *surface, const QRectF &box, double cornerRadius);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    static QImage blurredBackdrop(QWidget *surface);
    static void paintGlass(QPainter &p, const QRectF &box, double cornerRadius, const QImage &backdrop,
                           const QRectF &backdropBox);
    QWidget *m_child;
    double m_radius;
    QImage m_backdrop;
    QRect m_backdropPlace;
    QRegion m_reusable;
};

// The segment width rule of AppSegmentedControl: labels measured W wide at most, available width
// (the offered width less 6, or unbounded as nullopt).
double segmentWidthFor(double widestLabel, std::optional<double> available, int count, bool expand);

// The widget behind AppSegmentedControl<T>: segments by index.
class SegmentedControlBase : public QWidget
{
    Q_OBJECT
public:
    explicit SegmentedControlBase(QWidget *parent = nullptr);
    void setSegments(const QStringList &labels, const QStringList &keys);
    void setSelectedIndex(int index); // -1 for none
    int selectedIndex() const { return m_selected; }
    void setExpand(bool expand);
    void setBackground(std::optional<QColor> color);
    double segmentWidth() const;
    QRectF segmentRect(int index) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void segmentTapped(int index);

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    QFont labelFont() const;
    QStringList m_labels;
    QStringList m_keys;
    int m_selected = -1;
    bool m_expand = false;
    std::optional<QColor> m_background;
    double m_thumbX = 0;
    QVariantAnimation *m_thumbAnim = nullptr;
};

template<typename T>
struct AppSegment
{
    T value;
    QString label;
    QString key;
};

// A pill-shaped switch between a few values. A tap on another segment calls onChanged with its
// value; the owner then sets the new selection.
template<typename T>
class AppSegmentedControl : public SegmentedControlBase
{
public:
    AppSegmentedControl(QList<AppSegment<T>> segments, std::optional<T> selected,
                        std::function<void(T)> onChanged, bool expand = false,
                        std::optional<QColor> background = std::nullopt, QWidget *parent = nullptr)
        : SegmentedControlBase(parent)
        , m_segments(std::move(segments))
        , m_onChanged(std::move(onChanged))
    {
        QStringList labels, keys;
        for (const auto &s : m_segments) {
            labels << s.label;
            keys << s.key;
        }
        setSegments(labels, keys);
        setExpand(expand);
        setBackground(background);
        setSelected(selected);
        connect(this, &SegmentedControlBase::segmentTapped, this, [this](int i) {
            if (m_onChanged)
                m_onChanged(m_segments[i].value);
        });
    }
    void setSelected(const std::optional<T> &value)
    {
        int index = -1;
        for (int i = 0; value && i < m_segments.size(); ++i)
            if (m_segments[i].value == *value) {
                index = i;
                break;
            }
        setSelectedIndex(index);
    }

private:
    QList<AppSegment<T>> m_segments;
    std::function<void(T)> m_onChanged;
};

// A 44 × 44 round icon button on a 40 × 40 surface circle.
class CircleNavButton : public QWidget
{
    Q_OBJECT
public:
    CircleNavButton(const QIcon &icon, std::function<void()> onTap, const QString &tooltip,
                    QWidget *parent = nullptr);
    QSize sizeHint() const override { return {44, 44}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    QPixmap tintedIconPixmap(const QIcon &icon, const QColor &color) const;
    QIcon m_icon;
    std::function<void()> m_onTap;
    bool m_pressed = false;
    bool m_hovered = false;
};

// The top row of pages without an app bar: back button, centred title, trailing view (or a 44-wide
// placeholder that keeps the title centred). The back button emits backRequested; the owner pops
// its navigator.
class PageBackBar : public QWidget
{
    Q_OBJECT
public:
    PageBackBar(QWidget *trailing = nullptr, const std::optional<QString> &title = std::nullopt,
                bool showTitle = true, QWidget *parent = nullptr);
    void setTitle(const std::optional<QString> &title);
    void setShowTitle(bool show);
    QLabel *titleLabel() const { return m_title; }
    CircleNavButton *backButton() const { return m_back; }

Q_SIGNALS:
    void backRequested();

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void updateTitle();
    CircleNavButton *m_back;
    QLabel *m_title;
    QWidget *m_trailing;
    std::optional<QString> m_titleText;
    bool m_showTitle;
    QVariantAnimation *m_fade = nullptr;
};

// A hover tint (on-surface at 5 %) behind a child, within a border radius.
class HoverHighlight : public QWidget
{
    Q_OBJECT
public:
    HoverHighlight(QWidget *child, double borderRadius, QWidget *parent = nullptr);
    bool isHovered() const { return m_hovered; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    void animateTo(double t);
    QWidget *m_child;
    double m_radius;
    bool m_hovered = false;
    double m_t = 0;
    QVariantAnimation *m_anim = nullptr;
};

// How much a tab stands out while the user swipes between pages: with a known fractional page,
// 1 − |page − index| clamped to 0..1; else 1 for the selected tab and 0 for the others.
double pagedTabEmphasis(std::optional<double> page, int index, int selectedIndex);

struct TabLabelStyle
{
    QFont font;
    QColor color;
};

// A tab label whose style and underline follow the emphasis. Its box is measured in the selected
// style, so it keeps its size while the style changes.
class PagedTabLabel : public QWidget
{
    Q_OBJECT
public:
    PagedTabLabel(const QString &text, double emphasis, TabLabelStyle selected, TabLabelStyle unselected,
                  QColor indicatorColor, double indicatorHeight, double gap, QWidget *parent = nullptr);
    void setEmphasis(double emphasis);
    double emphasis() const { return m_t; }
    QSize sizeHint() const override;
    // The style at an emphasis: fonts and colours interpolated.
    TabLabelStyle styleAt(double t) const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_text;
    double m_t;
    TabLabelStyle m_selected, m_unselected;
    QColor m_indicator;
    double m_indicatorHeight, m_gap;
};

// The 14-wide divider the user drags to resize two panes.
class SplitDragHandle : public QWidget
{
    Q_OBJECT
public:
    SplitDragHandle(std::function<void(double)> onDragUpdate, std::function<void()> onDragEnd,
                    QWidget *parent = nullptr);
    QSize sizeHint() const override { return {14, 88}; }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    std::function<void(double)> m_onUpdate;
    std::function<void()> m_onEnd;
    std::optional<double> m_lastX;
};

// The shading over a fold's crease. It never takes the pointer.
class CreaseGutter : public QWidget
{
    Q_OBJECT
public:
    explicit CreaseGutter(Qt::Orientation axis, QWidget *parent = nullptr);
    // 0.15 without an angle; deeper as the device closes, up to 1 at 90° and below.
    static double depthFor(std::optional<double> angle);
    double depth() const { return m_depth; }

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;

private:
    Qt::Orientation m_axis;
    double m_depth = 0.15;
    QVariantAnimation *m_anim = nullptr;
};
