// The annotation dialog: a field of three to six lines, at most 500 characters with a counter,
// Cancel and Save. Its answer is the trimmed text (maybe empty), or none when cancelled or dismissed.
#pragma once

#include "platform/future.h"

#include <QString>
#include <QWidget>

#include <optional>

class OverlayRoute;
class QPlainTextEdit;
class QLabel;

class NoteSaveDialog : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxLength = 500;
    static constexpr int kMinLines = 3;
    static constexpr int kMaxLines = 6;
    static constexpr int kFieldWidth = 360;

    NoteSaveDialog(OverlayRoute *route, const QString &initial, QWidget *parent = nullptr);
    QPlainTextEdit *field() const { return m_field; }
    QString counterText() const;
    // The field's height for its number of wrapped lines, kept between three and six lines.
    int fieldHeightFor(int lines) const;
    QSize sizeHint() const override { return {kFieldWidth + 48, QWidget::sizeHint().height()}; }

protected:
    void showEvent(QShowEvent *) override;

private:
    void onEdited();
    OverlayRoute *m_route;
    QPlainTextEdit *m_field;
    QLabel *m_counter;
};

qk::Future<std::optional<QString>> showNoteSaveDialog(QWidget *context, const QString &initial = {});
