/*
 * Checks how a registry owns services: lookup by interface and tag, the onInit and onClose hooks,
 * and the order of disposal. The fixtures write their life events to one global list, g_events,
 * and most slots compare that list entry by entry. init() empties it before each slot, and some
 * slots empty it again just before the disposal they look at, so that registration leaves nothing
 * in the comparison.
 */
#include "platform/registry.h"

#include <QtTest>

namespace {
QStringList g_events;

struct Base
{
    virtual ~Base() = default;
    virtual QString name() const = 0;
};

// Has both hooks, which Base does not declare, so the registry has to find them through the type
// of the pointer it is given.
struct Service : Base
{
    explicit Service(QString n)
        : n(std::move(n))
    {}
    ~Service() override { g_events << "destroy " + n; }
    QString name() const override { return n; }
    void onInit() { g_events << "init " + n; }
    void onClose() { g_events << "close " + n; }
    QString n;
};

// Has no hooks: registering and closing it must work without them, and just the destructor leaves
// a trace.
struct Other
{
    explicit Other(QString n)
        : n(std::move(n))
    {}
    ~Other() { g_events << "destroy " + n; }
    QString n;
};
// A newer service that still needs an older one while it closes and goes.
struct Dependent
{
    Dependent(qk::Registry &r)
        : r(r)
    {}
    ~Dependent() { g_events << "destroy dependent saw " + r.find<Other>().n; }
    void onClose() { g_events << "close dependent saw " + r.find<Other>().n; }
    // The registry has to outlive this object, and it is searched from the destructor too, while
    // clear() is still running.
    qk::Registry &r;
};

} // namespace

class TestRegistry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { g_events.clear(); }

    void findsByTypeAndTag()
    {
        qk::Registry r;
        // A missing entry shows in three ways: false, a null pointer, or std::logic_error from
        // find.
        QVERIFY(!r.isRegistered<Base>());
        QCOMPARE(r.tryFind<Base>(), nullptr);
        QVERIFY_THROWS_EXCEPTION(std::logic_error, r.find<Base>());
        r.put<Base>(std::make_unique<Service>("a"));
        r.put<Base>(std::make_unique<Service>("b"), "tagged");
        QCOMPARE(r.find<Base>().name(), QStringLiteral("a"));
        QCOMPARE(r.find<Base>("tagged").name(), QStringLiteral("b"));
        r.clear();
    }

    void initRunsAtRegistrationInOrder()
    {
        qk::Registry r;
        r.put<Service>(std::make_unique<Service>("first"));
        g_events << "between";
        // Registered under Base but handed over as a Service, and its onInit still runs.
        r.put<Base>(std::make_unique<Service>("second"));
        QCOMPARE(g_events, (QStringList{"init first", "between", "init second"}));
        r.clear();
    }

    void putIfAbsentKeepsTheFirst()
    {
        qk::Registry r;
        int made = 0;
        // Counts its runs: the second putIfAbsent must return the first object without building
        // another.
        auto factory = [&] {
            ++made;
            return std::make_unique<Other>("x");
        };
        Other *a = r.putIfAbsent<Other>(factory);
        Other *b = r.putIfAbsent<Other>(factory);
        QCOMPARE(a, b);
        QCOMPARE(made, 1);
        r.clear();
    }

    void routeScopedEntriesCloseWithTheirRoute()
    {
        qk::Registry r;
        r.put<Other>(std::make_unique<Other>("permanent"));
        // The last argument is the scope: this entry and the next belong to 7, the one above takes
        // the default.
        r.put<Service>(std::make_unique<Service>("page"), {}, 7);
        r.put<Base>(std::make_unique<Service>("page2"), {}, 7);
        g_events.clear();
        r.discardScope(7);
        // Newest first, and an entry is both closed and destroyed before the next one is closed.
        QCOMPARE(g_events, (QStringList{"close page2", "destroy page2", "close page", "destroy page"}));
        QVERIFY(r.isRegistered<Other>());
        QVERIFY(!r.isRegistered<Service>());
        // Asking to discard the permanent scope leaves its entries in place.
        r.discardScope(qk::Registry::kPermanent);
        QVERIFY(r.isRegistered<Other>());
        r.clear();
    }

    void clearDestroysNewestFirst()
    {
        qk::Registry r;
        r.put<Other>(std::make_unique<Other>("1"));
        r.put<Other>(std::make_unique<Other>("2"), "b");
        r.put<Other>(std::make_unique<Other>("3"), "c");
        g_events.clear();
        r.clear();
        QCOMPARE(g_events, (QStringList{"destroy 3", "destroy 2", "destroy 1"}));
        QCOMPARE(r.size(), 0);
    }

    void olderEntriesStayFindableWhileNewerOnesGo()
    {
        qk::Registry r;
        r.put<Other>(std::make_unique<Other>("store"));
        r.put<Dependent>(std::make_unique<Dependent>(r));
        g_events.clear();
        r.clear();
        QCOMPARE(g_events,
                 (QStringList{"close dependent saw store", "destroy dependent saw store", "destroy store"}));
    }

    void replacingDisposesTheOldEntry()
    {
        qk::Registry r;
        r.put<Service>(std::make_unique<Service>("old"));
        r.put<Service>(std::make_unique<Service>("new"));
        // The new object already exists when put is called, yet its onInit waits until the old one
        // is closed and destroyed.
        QCOMPARE(g_events, (QStringList{"init old", "close old", "destroy old", "init new"}));
        r.clear();
    }

    void requireReportsEachMissingInterfaceOnce()
    {
        qk::Registry r;
        r.put<Other>(std::make_unique<Other>("here"));
        QCOMPARE(r.require<Other>()->n, QString("here"));
        // QtTest fails the slot if this message does not come. A second one would merely be
        // printed, so the list compared further down is what shows that a name is kept once.
        QTest::ignoreMessage(QtCriticalMsg, "[Registry] missing registration: (anonymous namespace)::Base");
        QVERIFY(!r.require<Base>());
        QVERIFY(!r.require<Base>());
        QTest::ignoreMessage(QtCriticalMsg,
                             "[Registry] missing registration: (anonymous namespace)::Other#tagged");
        QVERIFY(!r.require<Other>("tagged"));
        // tryFind stays silent: optional services are looked up with it.
        QVERIFY(!r.tryFind<Service>());
        QCOMPARE(r.missingRegistrations(),
                 (QStringList{"(anonymous namespace)::Base", "(anonymous namespace)::Other#tagged"}));
        r.clearMissingRegistrations();
        QVERIFY(r.missingRegistrations().isEmpty());
        r.clear();
    }
};

QTEST_GUILESS_MAIN(TestRegistry)
#include "tst_registry.moc"
