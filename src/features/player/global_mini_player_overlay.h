// The mini player over the top-level vocabulary page, where the shell and its mini players are
// covered. A layer of its own over the root's pages, only as large as the bar it holds, so the
// mouse reaches the page everywhere else.
#pragma once

#include <QWidget>

class MiniPlayer;

class GlobalMiniPlayerOverlay : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 700;
    static constexpr int kSide = 16;
    static constexpr int kBottom = 12;
    static inline const QString kRoute = QStringLiteral("/vocab");

    // Follows root's size; root is the root view.
    explicit GlobalMiniPlayerOverlay(QWidget *root);
    MiniPlayer *miniPlayer() const { return m_mini; }
    // Whether the current top-level route shows the overlay.
    bool isActive() const;
    // The bar's box in root coordinates for a root of the given size.
    QRect barRectFor(const QSize &root) const;

protected:
    bool event(QEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void relayout();
    MiniPlayer *m_mini;
};
