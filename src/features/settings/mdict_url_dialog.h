// The dialog that asks for the link of a dictionary zip: the hint, the field ("https://"), the note
// that an interrupted download of the same link resumes, Cancel and Download. It answers the link
// (as a QUrl in the route's result) or nothing.
#pragma once

#include <QUrl>
#include <QWidget>

#include <optional>

class OverlayRoute;
class QLabel;
class QLineEdit;
class QPushButton;

class MdictUrlDialog : public QWidget
{
    Q_OBJECT
public:
    MdictUrlDialog(OverlayRoute &route, std::optional<QUrl> pending, QWidget *parent = nullptr);

    // A link the download takes: https with a host; in the test environments also http to a
    // loopback host, where the stand-in server lives.
    static bool acceptsLink(const QUrl &link, bool testEnvironment);

    QLineEdit *field() const { return m_field; }
    bool isInvalid() const { return m_invalid; }
    void submit();
    QSize sizeHint() const override;

private:
    void refresh();

    OverlayRoute *m_route;
    std::optional<QUrl> m_pending;
    QLineEdit *m_field;
    QLabel *m_error;
    QLabel *m_resume;
    bool m_invalid = false;
};
