// The application's half of system-wide screen lookup: it keeps the host configured (active, the
// shortcut, enhanced lookup), keeps the host's reports and alerts the user once per shortcut issue,
// and serves the host's lookup panel: lookups with a back history, the panel's view model at every
// change, pronunciation and the panel's requests, with the documents, files, links and sounds of
// MDict entries.
#pragma once

#include "dict_reader/mdict_models.h"
#include "features/screen_lookup/screen_lookup_platform.h"
#include "features/screen_lookup/screen_lookup_settings.h"
#include "features/screen_lookup/screen_lookup_view_model.h"
#include "models/dict_entry.h"
#include "platform/binding.h"
#include "platform/clock.h"
#include "platform/observable.h"
#include "services/dict/dict_errors.h"
#include "services/dict/dict_query.h"
#include "services/dict/pronunciation_accent.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>

class DictionarySettingsService;
class MdictService;
class WordPronouncer;

enum class ScreenLookupIssueKind
{
    restricted,
    conflict
};

struct ScreenLookupIssue
{
    ScreenLookupIssueKind kind;
    bool operator==(const ScreenLookupIssue &) const = default;
    static std::optional<ScreenLookupIssue> evaluate(bool active, HotkeyStatus status);
    QString message() const;
};

struct ScreenLookupControllerDeps
{
    DictionarySettingsService *settings = nullptr;
    std::function<bool()> isPlaying;
    qk::Rx<bool> *isLoggedIn = nullptr;
    std::function<bool()> minorMode;
    std::function<void()> openDictionarySettings;
    std::unique_ptr<ScreenLookupPlatform> platform;
    std::unique_ptr<DictQuery> query;
    std::unique_ptr<ScreenLookupSettings> lookupSettings;
    // Defaults: the issue dialog, a pronouncer over the settings, the application's lifecycle.
    std::function<qk::Future<bool>(const ScreenLookupIssue &)> issueDialog;
    std::function<std::unique_ptr<WordPronouncer>(DictionarySettingsService *)> makePronouncer;
    qk::Rx<qk::AppLifecycleState> *lifecycle = nullptr;
    int64_t healthIntervalMs = 5000;
    // MDict documents, files and sounds; none: MDict hits are shown from their plain fields.
    MdictService *mdict = nullptr;
};

class ScreenLookupController : public QObject
{
    Q_OBJECT
public:
    explicit ScreenLookupController(ScreenLookupControllerDeps deps, QObject *parent = nullptr);
    ~ScreenLookupController() override;

    static ScreenLookupController *to();

    qk::Rx<ScreenLookupPermissions> permissions;
    qk::Rx<HotkeyStatus> status{HotkeyStatus::ok};
    qk::Rx<HotkeyHealth> health;
    qk::Rx<std::optional<ScreenLookupIssue>> issue;

    bool active() const;
    ScreenLookupSettings &lookupSettings() { return *m_lookupSettings; }
    // The signed-in flag the controller follows; null when it has none.
    qk::Rx<bool> *isLoggedInFlag() const { return m_isLoggedIn; }

    void setEnabled(bool enabled);
    void setEnhanced(bool enhanced);
    void setHotkey(const ScreenLookupHotkey &hotkey);
    void resetHotkey();
    void setRecording(bool recording);
    qk::Future<void> refreshPermissions();
    qk::Future<void> refreshHealth();
    void settingsShown();
    void settingsHidden();
    qk::Future<void> updateAppearance(const qk::ChannelMap &appearance, bool dark);

    void onInit();
    void onClose();
    void didChangeAppLifecycleState(qk::AppLifecycleState state);

    // The host's calls (every reply null except the MDict resource's).
    qk::Future<qk::ChannelValue> onCall(const QString &method, const qk::ChannelMap &arguments);
    qk::Future<void> speak(std::optional<PronunciationAccent> accent);
    // rebuildMdict: build the MDict document again (a new entry or a change of theme).
    qk::Future<void> render(bool rebuildMdict = false);

    // The panel's state, for tests and the settings section.
    const std::optional<QString> &word() const { return m_word; }
    const std::optional<DictEntry> &entry() const { return m_entry; }
    std::optional<DictErrorKind> error() const { return m_error; }
    bool loading() const { return m_loading; }
    int historySize() const { return int(m_history.size()); }

private:
    struct Visited
    {
        QString word;
        bool exact = false;
    };

    qk::Future<void> applyConfig();
    void recomputeIssue();
    void maybeAlert();
    void beginLookup(const QString &word);
    void lookupRelated(const QString &text);
    void start(const QString &word, bool exact);
    qk::Future<void> fetch(const QString &word, DictSource source);
    void retry();
    void lookupWithLlm();
    qk::Future<void> openSettings();
    void endLookup();
    void autoPronounce(const DictEntry &entry, quint64 g);
    qk::Future<void> speaker(const QString &word, std::optional<PronunciationAccent> accent);
    qk::Future<void> speakExample(int64_t index);
    void warn(const char *message, std::exception_ptr error);
    std::optional<MdictBundle> mdictBundle() const;
    std::optional<ScreenLookupMdictPage> buildMdictPage();
    qk::Future<void> mdictEvent(const QString &event, const qk::ChannelValue &value);
    qk::Future<qk::ChannelValue> mdictResource(const QString &url);
    qk::Future<void> markResourceMissing();

    QPointer<DictionarySettingsService> m_settings;
    std::function<bool()> m_isPlaying;
    qk::Rx<bool> *m_isLoggedIn;
    std::function<bool()> m_minorMode;
    std::function<void()> m_openDictionarySettings;
    std::unique_ptr<ScreenLookupPlatform> m_platform;
    std::unique_ptr<DictQuery> m_query;
    std::unique_ptr<ScreenLookupSettings> m_lookupSettings;
    std::function<qk::Future<bool>(const ScreenLookupIssue &)> m_issueDialog;
    std::unique_ptr<WordPronouncer> m_pronouncer;
    qk::Rx<qk::AppLifecycleState> *m_lifecycle;
    int64_t m_healthIntervalMs;

    std::vector<qk::Worker> m_workers;
    qk::TimerHandle m_healthTimer;
    bool m_started = false;
    bool m_foreground = true;
    int m_settingsVisible = 0;
    std::optional<ScreenLookupIssueKind> m_alerting;
    QSet<int> m_alerted;
    bool m_dark = false;

    std::optional<QString> m_word;
    QList<Visited> m_history;
    std::optional<DictEntry> m_entry;
    std::optional<DictErrorKind> m_error;
    bool m_loading = false;
    bool m_resourceMissing = false;
    quint64 m_generation = 0;
    bool m_forceLlm = false;
    bool m_exact = false;
    std::optional<QString> m_lastSpoken;
    QPointer<MdictService> m_mdict;
    std::optional<QString> m_interactionScript;
    std::optional<ScreenLookupMdictPage> m_mdictPage;
};

// The shortcut-issue dialog: true when the user chose to change the shortcut.
qk::Future<bool> showScreenLookupIssueDialog(const ScreenLookupIssue &issue);
