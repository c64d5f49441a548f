// The menus several pages share, each an anchored popover: the share sheet of one link, the
// "more" menu of the show and episode pages, and a row's action menu. An entry's action runs
// after its popover has closed, so it may open a page or a dialog of its own.
#pragma once

#include "platform/future.h"
#include "widgets/glyphs/glyphs.h"

#include <QWidget>

#include <functional>
#include <optional>

struct RowMenuEntry
{
    MediaGlyph icon;
    QString label;
    std::function<void()> onTap;
};

// One row of the menus: the icon in the accent colour, 14 apart from a semibold label.
class ActionRow : public QWidget
{
    Q_OBJECT
public:
    ActionRow(MediaGlyph icon, const QString &label, std::function<void()> onTap, QWidget *parent = nullptr);
    QString label() const { return m_label; }
    QSize sizeHint() const override;
    // The width a row needs to show a label whole.
    static int widthFor(const QString &label);

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

private:
    MediaGlyph m_icon;
    QString m_label;
    std::function<void()> m_onTap;
    bool m_hovered = false;
};

// Completes when the popover has closed and the chosen entry (if any) has run.
qk::Future<void> showRowActionMenu(QWidget *context, const QList<RowMenuEntry> &entries);

// Opens nothing when no action is given.
qk::Future<void> showPageActionMenu(QWidget *context, std::function<void()> onFeedback,
                                    std::function<void()> onShare, std::function<void()> onTakedown = {},
                                    bool takenDown = false);

qk::Future<void> showShareSheet(QWidget *context, const QString &description, const QString &link,
                                const QString &title);
// Copies the link as plain text and confirms it with a toast over the context.
void copyShareLink(QWidget *context, const QString &link);
