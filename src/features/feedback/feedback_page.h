// The feedback form ("/feedback", modal): a description, a way to reach the user and up to three
// screenshots, each re-encoded in a worker before it is attached. Leaving with a draft asks first;
// a successful submission closes the form without asking.
#pragma once

#include "features/feedback/feedback_form.h"
#include "platform/future.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class PageBackBar;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

class FeedbackPage : public QWidget
{
    Q_OBJECT
public:
    explicit FeedbackPage(std::optional<FeedbackArguments> arguments = std::nullopt,
                          QWidget *parent = nullptr);
    ~FeedbackPage() override;

    // The arguments of a route: a FeedbackArguments value, or none.
    static std::optional<FeedbackArguments> argumentsFrom(const QVariant &arguments);

    const QList<FeedbackImage> &images() const { return m_images; }
    bool submitting() const { return m_submitting; }
    bool hasDraft() const;
    bool canSubmit() const;
    int descriptionLength() const;
    int contactLength() const;
    QPlainTextEdit *descriptionField() const { return m_description; }
    QLineEdit *contactField() const { return m_contact; }

    qk::Future<void> pickImages();
    void removeImage(int index);
    void previewImage(int index);
    qk::Future<void> submit();
    // True when the form may close: at once without a draft, else after the user confirmed.
    qk::Future<bool> confirmDiscard();
    void showMessage(const QString &text);

protected:
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void mousePressEvent(QMouseEvent *) override;

private:
    void refresh();
    void rebuildImages();
    void close(bool bypassGuard);
    std::optional<FeedbackArguments> m_arguments;
    QList<FeedbackImage> m_images;
    bool m_submitting = false;
    bool m_guardInstalled = false;
    bool m_leaving = false;
    PageBackBar *m_back;
    QPlainTextEdit *m_description;
    QLineEdit *m_contact;
    QLabel *m_descriptionCount;
    QLabel *m_contactCount;
    QWidget *m_imageRow;
    QPushButton *m_submit;
    QWidget *m_spinner;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The attached images full size on black, one at a time, zoomable from 0.5 to 3 times.
class ImagePreviewPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kMinZoom = 0.5;
    static constexpr double kMaxZoom = 3.0;
    ImagePreviewPage(const QList<FeedbackImage> &images, int index, QWidget *parent = nullptr);
    int index() const { return m_index; }
    double zoom() const { return m_zoom; }
    void showIndex(int index);
    void setZoom(double zoom);
    QString title() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *) override;
    void wheelEvent(QWheelEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    QList<QImage> m_images;
    int m_index;
    double m_zoom = 1.0;
    double m_pressX = 0;
    QLabel *m_title;
};
