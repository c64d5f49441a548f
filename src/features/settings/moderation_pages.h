// The moderators' two tools, reached from the about page's developer rows: the review of
// submitted subtitle corrections and the list of taken-down shows and episodes. Both talk to the
// internal endpoints with the developer's debug token; without a valid one they say so.
#pragma once

#include "features/settings/settings_controls.h"
#include "features/settings/settings_page.h"
#include "models/correction_records.h"
#include "models/moderation_records.h"
#include "platform/future.h"

#include <QList>
#include <QSet>

#include <exception>
#include <optional>

class PodcastDebugApi;

// One correction group on screen.
class GroupCard : public SettingsCard
{
    Q_OBJECT
public:
    struct Run
    {
        QString text;
        bool marked = false;
    };
    // The minutes (not limited to 59), ":" and two-digit seconds; a negative time counts as 0.
    static QString formatClock(qint64 ms);
    // The prefix, then the text cut at each occurrence of the needle (left to right, never
    // overlapping); the occurrences are the marked runs. An empty needle marks nothing.
    static QList<Run> highlighted(const QString &text, const QString &needle, const QString &prefix = {});
    // The runs as rich text: every run escaped, marked runs in the given span style.
    static QString toRichText(const QList<Run> &runs, const QString &markStyle);
    // contextText with every k replaced by v, the replacements marked.
    static QList<Run> replaced(const QString &text, const QString &needle, const QString &replacement,
                               const QString &prefix);

    GroupCard(const SubtitleCorrectionGroup &group, bool busy, std::function<void()> onJump,
              std::function<void()> onApprove, std::function<void()> onReject, QWidget *parent = nullptr);
};

class SubtitleCorrectionReviewPage : public SettingsPage
{
    Q_OBJECT
public:
    explicit SubtitleCorrectionReviewPage(QWidget *parent = nullptr);

    SubtitleCorrectionStatus status() const { return m_status; }
    const QList<SubtitleCorrectionGroup> &groups() const { return m_groups; }
    const std::optional<QString> &error() const { return m_error; }
    bool loading() const { return m_loading; }
    bool isBusy(const QString &id) const { return m_busy.contains(id); }

    void selectStatus(SubtitleCorrectionStatus status);
    qk::Future<void> load();
    qk::Future<void> review(const SubtitleCorrectionGroup &group, bool approve);
    void jump(const SubtitleCorrectionGroup &group);
    // "Debug token is missing or invalid" for an HTTP 401, else the fallback's translation.
    static QString messageFor(const std::exception_ptr &error, const QString &fallbackKey);

protected:
    void rebuild() override;

private:
    PodcastDebugApi *api();
    PodcastDebugApi *m_api = nullptr;
    SubtitleCorrectionStatus m_status = SubtitleCorrectionStatus::pending;
    QList<SubtitleCorrectionGroup> m_groups;
    std::optional<QString> m_error;
    bool m_loading = true;
    QSet<QString> m_busy;
};

class TakedownManagementPage : public SettingsPage
{
    Q_OBJECT
public:
    static constexpr double kActionFraction = 0.26;
    explicit TakedownManagementPage(QWidget *parent = nullptr);

    const QList<TakedownItem> &items() const { return m_items; }
    const std::optional<QString> &error() const { return m_error; }
    bool loading() const { return m_loading; }
    static QString rowKey(const TakedownItem &item);
    // The muted line: kind, the episode's show title, the relative creation time.
    static QString detailLine(const TakedownItem &item);

    qk::Future<void> load();
    void open(const TakedownItem &item);
    qk::Future<void> restore(const TakedownItem &item);

protected:
    void rebuild() override;

private:
    PodcastDebugApi *api();
    PodcastDebugApi *m_api = nullptr;
    QList<TakedownItem> m_items;
    std::optional<QString> m_error;
    bool m_loading = true;
};
