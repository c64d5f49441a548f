// Sending a share link to the WeChat messenger. This desktop has no messenger SDK: the install
// check answers false and a share answers failed, so the share sheet offers only "Copy link".
#pragma once

#include "platform/future.h"

class PodcastLinkService;

enum class WechatShareResult
{
    success,
    notInstalled,
    failed
};

enum class WechatShareScene
{
    session,
    timeline
};

class WechatShareService
{
public:
    explicit WechatShareService(PodcastLinkService *linkService)
        : m_linkService(linkService)
    {}

    qk::Future<bool> isWeChatAppInstalled() const { return qk::Future<bool>::ready(false); }
    qk::Future<WechatShareResult> shareWebPage(const QString &description, const QString &link,
                                               WechatShareScene scene, const QString &title)
    {
        Q_UNUSED(description)
        Q_UNUSED(link)
        Q_UNUSED(scene)
        Q_UNUSED(title)
        return qk::Future<WechatShareResult>::ready(WechatShareResult::failed);
    }
    PodcastLinkService *linkService() const { return m_linkService; }

private:
    PodcastLinkService *m_linkService;
};
