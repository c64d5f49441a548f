// The six-cell code entry: cells painted over a text field the user never sees. Digits only, at
// most six; the change callback hears every edit and the completion callback a full code.
#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QLineEdit;

struct QKVerificationCodeStyle
{
    int cells = 6;
    double cellWidth = 46;
    double height = 50;
    double radius = 12;
    double borderWidth = 1;
    int textSize = 28;
    QColor background, border, focusedBorder, text;
};

class QKVerificationCode : public QWidget
{
    Q_OBJECT
public:
    QKVerificationCode(QKVerificationCodeStyle style, std::function<void(const QString &)> onChanged,
                       std::function<void(const QString &)> onCompleted, QWidget *parent = nullptr);

    QString text() const;
    void clear();
    void setStyleColors(const QColor &background, const QColor &border, const QColor &focused,
                        const QColor &text);
    QLineEdit *field() const { return m_field; }
    // The box of cell i at the current width.
    QRectF cellRect(int index) const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QKVerificationCodeStyle m_style;
    std::function<void(const QString &)> m_onChanged;
    std::function<void(const QString &)> m_onCompleted;
    QLineEdit *m_field;
};
