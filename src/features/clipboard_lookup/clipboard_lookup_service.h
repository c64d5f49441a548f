// Offers to look up an English word or phrase the learner copied in another program, once the
// application is active again. The offer is a short toast; tapping it opens the dictionary card as a
// bottom sheet. Off until the learner switches it on in the dictionary settings.
#pragma once

#include "platform/future.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class DictionarySettingsService;
class QWidget;

class ClipboardLookupService : public QObject
{
    Q_OBJECT
public:
    static constexpr int kToastMs = 5000;

    struct Operations
    {
        // The clipboard's plain text, or none when it holds no text.
        std::function<qk::Future<std::optional<QString>>()> readClipboard;
        // The view the offer and the card belong to: the active main tab's pane.
        std::function<QWidget *()> contextProvider;
        // Whether a lookup is open now.
        std::function<bool()> lookupOpen;
        std::function<void(QWidget *context, const QString &word)> openLookup;
    };
    static Operations defaultOperations();

    explicit ClipboardLookupService(DictionarySettingsService *settings,
                                    Operations operations = defaultOperations(), QObject *parent = nullptr);

    static ClipboardLookupService *to();

    // Starts following the application's activation: every return to the foreground runs one check.
    void onInit();
    qk::Future<void> check();

    const std::optional<QString> &lastText() const { return m_lastText; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<DictionarySettingsService> m_settings;
    Operations m_ops;
    std::optional<QString> m_lastText;
    bool m_wasActive = true;
};
