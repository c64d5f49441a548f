// Developers' tag dialogs of a show: the DAI (inserted ads) override and the language tags, read
// and saved through the internal endpoints with the debug token. The forms hold the state and the
// server calls; the dialog shows a form over the pane and answers true after a save.
#pragma once

#include "models/moderation_records.h"
#include "platform/future.h"
#include "platform/observable.h"

#include <QObject>
#include <QWidget>

#include <QCoroTask>

#include <memory>
#include <optional>

class PodcastDebugApi;
class OverlayRoute;

enum class ShowTagKind
{
    dai,
    language
};

class ShowTagForm : public QObject
{
    Q_OBJECT
public:
    ShowTagForm(ShowTagKind kind, PodcastDebugApi *api, QString showId, QObject *parent = nullptr);
    ~ShowTagForm() override;

    // 401 is the debug token; 400 an invalid value (language dialog only); else the fallback key.
    static QString errorText(const std::exception_ptr &error, ShowTagKind kind, const QString &fallbackKey);
    // Whether developer mode is registered with an empty debug token (saving is still allowed).
    static bool tokenMissing();

    qk::Future<void> load();
    // True when saved (the dialog closes).
    qk::Future<bool> save();

    const ShowTagKind kind;
    const QString showId;
    qk::Rx<bool> loading{true};
    qk::Rx<bool> saving{false};
    qk::Rx<std::optional<QString>> loadError;
    qk::Rx<std::optional<QString>> saveError;
    std::optional<ShowDaiTag> daiTag;
    std::optional<ShowLangTag> langTag;
    // The chosen DAI override: empty (automatic), "yes" or "no".
    QString override;
    // The language fields, sent exactly as typed.
    QString langTarget;
    QString langFrom;

private:
    QCoro::Task<> loadTask();
    QCoro::Task<bool> saveTask();
    PodcastDebugApi *m_api;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class ShowTagDialog : public QWidget
{
    Q_OBJECT
public:
    ShowTagDialog(ShowTagKind kind, PodcastDebugApi *api, const QString &showId, OverlayRoute *route,
                  QWidget *parent = nullptr);
    ShowTagForm &form() { return *m_form; }

private:
    void rebuild();
    ShowTagForm *m_form;
    OverlayRoute *m_route;
    QWidget *m_body = nullptr;
};

// Opens the dialog over the context's pane; true after a save.
qk::Future<bool> showShowTagDialog(QWidget *context, ShowTagKind kind, const QString &showId);
