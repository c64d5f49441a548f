// Stand-ins for what the desktop does for the program (its browser, a restart, its file dialog),
// registered by tests in the registry in place of the real ones. Each keeps what it was asked and
// answers as the test says; without an answer the browser opens, the restart is accepted and the
// picker is cancelled.
#pragma once

#include "platform/file_picker.h"
#include "platform/process_restart.h"
#include "platform/registry.h"
#include "platform/url_opener.h"

#include <QList>
#include <QUrl>

#include <functional>

class StandInUrlOpener final : public qk::UrlOpener
{
public:
    std::function<qk::Future<bool>(const QUrl &url)> answer;
    QList<QUrl> opened;

    qk::Future<bool> open(const QUrl &url) override
    {
        opened.append(url);
        return answer ? answer(url) : qk::Future<bool>::ready(true);
    }
};

class StandInRestarter final : public qk::ProcessRestarter
{
public:
    std::function<qk::RestartResult()> answer;
    int requests = 0;

    qk::RestartResult restart() override
    {
        ++requests;
        return answer ? answer() : qk::RestartResult{true, {}, {}};
    }
};

class StandInFilePicker final : public qk::FilePicker
{
public:
    std::function<qk::Future<QList<QUrl>>(QWidget *context, const qk::FilePickRequest &request)> answer;
    QList<qk::FilePickRequest> requests;

    qk::Future<QList<QUrl>> pick(QWidget *context, const qk::FilePickRequest &request) override
    {
        requests.append(request);
        return answer ? answer(context, request) : qk::Future<QList<QUrl>>::ready({});
    }
};

// Registers a fresh stand-in as its facility, replacing whatever was registered, and returns it.
template<typename StandIn>
StandIn &registerStandIn()
{
    auto &registry = qk::Registry::instance();
    if constexpr (std::is_base_of_v<qk::UrlOpener, StandIn>)
        return *static_cast<StandIn *>(registry.put<qk::UrlOpener>(std::make_unique<StandIn>()));
    else if constexpr (std::is_base_of_v<qk::ProcessRestarter, StandIn>)
        return *static_cast<StandIn *>(registry.put<qk::ProcessRestarter>(std::make_unique<StandIn>()));
    else
        return *static_cast<StandIn *>(registry.put<qk::FilePicker>(std::make_unique<StandIn>()));
}
