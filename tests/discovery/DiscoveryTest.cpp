// Discovery against a real avahi-daemon in a network namespace of the test's own, with
// services announced by avahi-publish (with the TXT records Apple TVs and Kodi announce) and
// Apple TV ports that listen inside the namespace.
#include "ListeningPort.h"
#include "ObservedController.h"
#include "airplay/ClientManager.h"
#include "app/Controls.h"
#include "library/UserDefaults.h"
#include "support/AvahiTestNetwork.h"
#include "support/CapturedStderr.h"
#include "support/EventLoop.h"
#include "support/ManualScheduler.h"
#include "support/ScriptedPrompter.h"
#include "support/TempHome.h"

#include <QFile>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;
using testing::UnorderedElementsAre;

constexpr auto discoveryLimit = 20s;

class DiscoveryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        const QString reason = AvahiTestNetwork::unavailableReason();
        if (!reason.isEmpty()) {
            GTEST_SKIP() << reason.toStdString();
        }
        network = std::make_unique<AvahiTestNetwork>();
        ASSERT_TRUE(network->error().isEmpty()) << network->error().toStdString();
    }

    void TearDown() override
    {
        // Orvanta goes before the network it runs in.
        controller.reset();
        manager.reset();
        for (auto& [name, publisher] : txtPublishers) {
            AvahiTestNetwork::end(*publisher);
        }
        txtPublishers.clear();
        appleTvs.clear();
        network.reset();
    }

    // An Apple TV: a port listening in the namespace, announced under this name, with these
    // TXT record entries when there are any.
    void announce(const QString& name, const QStringList& txt = {})
    {
        auto& port = appleTvs[name];
        if (!port) {
            port = std::make_unique<ListeningPort>();
        }
        ASSERT_TRUE(port->isListening());
        if (txt.isEmpty()) {
            ASSERT_TRUE(network->publish(name, QStringLiteral("_airplay._tcp"), port->port()))
                << network->daemonOutput().toStdString();
            return;
        }
        auto& publisher = txtPublishers[name];
        publisher = network->startInNamespace(
            QStringList{QStringLiteral("avahi-publish"), QStringLiteral("-s"), name,
                        QStringLiteral("_airplay._tcp"), QString::number(port->port())} +
            txt);
        QByteArray output;
        ASSERT_TRUE(waitUntil(
            [&] {
                output += publisher->readAll();
                return output.contains("Established under name") ||
                       publisher->state() == QProcess::NotRunning;
            },
            discoveryLimit));
        ASSERT_TRUE(output.contains("Established under name")) << output.toStdString();
    }

    void startDaemon() { ASSERT_TRUE(network->startDaemon()) << network->daemonOutput().toStdString(); }

    void startOrvanta(Scheduler& scheduler = Scheduler::system())
    {
        manager = std::make_unique<ClientManager>(scheduler);
        controller = std::make_unique<ObservedController>(controls, prompter, *manager);
        QObject::connect(manager.get(), &ClientManager::test, [this] { ++tests; });
        QObject::connect(controller.get(), &AppDelegate::popUpDeviceMenu,
                         [this](const DeviceMenu& menu) { shown = menu; });
        manager->awakeFromNib(controller.get());
    }

    // The titles of the device menu as the device button pops it up.
    QStringList shownTitles()
    {
        shown.reset();
        controller->openAirplayMenu();
        return shown ? titles(*shown) : QStringList();
    }

    const ServiceRecord* service(const QString& name) const
    {
        for (const ServiceRecord& found : manager->arrServices()) {
            if (found.name == name) {
                return &found;
            }
        }
        return nullptr;
    }

    QStringList serviceNames() const
    {
        QStringList names;
        for (const ServiceRecord& service : manager->arrServices()) {
            names << service.name;
        }
        return names;
    }

    int connectionsTo(const QString& name) const { return appleTvs.at(name)->connections(); }

    std::unique_ptr<AvahiTestNetwork> network;
    std::map<QString, std::unique_ptr<ListeningPort>> appleTvs;
    std::map<QString, std::unique_ptr<QProcess>> txtPublishers;
    TempHome home;
    Controls controls;
    ScriptedPrompter prompter;
    std::unique_ptr<ClientManager> manager;
    std::unique_ptr<ObservedController> controller;
    int tests = 0;
    std::optional<DeviceMenu> shown;
};

TEST_F(DiscoveryTest, TwoServicesOfOneBatchGiveOneMenuWithBothAndTheFirstIsConnected)
{
    startDaemon();
    announce(QStringLiteral("Alpha TV"));
    announce(QStringLiteral("Beta TV"));
    startOrvanta();

    ASSERT_TRUE(waitUntil([&] { return tests == 1; }, discoveryLimit))
        << serviceNames().join(", ").toStdString();
    const QStringList names = serviceNames();
    // The daemon reports in order: once a later announcement has arrived, whatever the first
    // two could still have set off has arrived too.
    announce(QStringLiteral("Later TV"));
    ASSERT_TRUE(waitUntil([&] { return serviceNames().size() == 3; }, discoveryLimit));
    ASSERT_THAT(names, UnorderedElementsAre("Alpha TV", "Beta TV"))
        << "one find for each, whatever the interfaces";
    EXPECT_EQ(controller->menusKept, QList<QStringList>{QStringList{"AirPlay to:"} + names});
    EXPECT_EQ(tests, 1);
    EXPECT_EQ(connectionsTo(names[0]), 1);
    EXPECT_EQ(connectionsTo(names[1]), 0);
    ASSERT_TRUE(manager->connectedService());
    EXPECT_EQ(manager->connectedService()->name, names[0]);
    EXPECT_TRUE(controller->host().endsWith(QStringLiteral(".local."))) << controller->host().toStdString();
    EXPECT_EQ(controller->port(), appleTvs.at(names[0])->port());

    const DeviceMenu& menu = *controller->airplayDevices();
    EXPECT_FALSE(menu.items[0].enabled);
    EXPECT_EQ(menu.items[0].tag, 1000);
    for (int i : {0, 1}) {
        EXPECT_TRUE(menu.items[1 + i].enabled);
        EXPECT_EQ(menu.items[1 + i].tag, i);
        EXPECT_EQ(menu.items[1 + i].on, i == 0);
    }
    EXPECT_TRUE(manager->isDiscoveryAvailable());
}

TEST_F(DiscoveryTest, LaterFindsStandInTheListButNotInTheMenuAndOneRemovalTakesOutEveryEntry)
{
    startDaemon();
    announce(QStringLiteral("Alpha TV"));
    startOrvanta();
    ASSERT_TRUE(waitUntil([&] { return tests == 1; }, discoveryLimit));

    announce(QStringLiteral("Beta TV"));
    ASSERT_TRUE(waitUntil([&] { return serviceNames().size() == 2; }, discoveryLimit));
    EXPECT_EQ(serviceNames(), (QStringList{"Alpha TV", "Beta TV"}));
    EXPECT_EQ(controller->menusKept, (QList<QStringList>{{"AirPlay to:", "Alpha TV"}}))
        << "no new menu while a device is connected";

    ServiceRecord again;
    again.name = QStringLiteral("Beta TV");
    manager->netServiceBrowserDidFindService(again, false);
    EXPECT_EQ(serviceNames(), (QStringList{"Alpha TV", "Beta TV", "Beta TV"}))
        << "found twice, it stands twice";

    network->withdraw(QStringLiteral("Beta TV"));
    ASSERT_TRUE(waitUntil([&] { return serviceNames().size() == 1; }, discoveryLimit));
    EXPECT_EQ(serviceNames(), QStringList{"Alpha TV"});
    EXPECT_TRUE(manager->isConnected()) << "Alpha TV is still the connected device";
    EXPECT_EQ(tests, 1);
    EXPECT_EQ(connectionsTo(QStringLiteral("Beta TV")), 0);
}

TEST_F(DiscoveryTest, AfterARemovalATagPicksTheServiceNowAtItsPositionAndChoosingAgainReconnects)
{
    startDaemon();
    for (const char* name : {"Alpha TV", "Beta TV", "Gamma TV"}) {
        announce(QString::fromUtf8(name));
    }
    startOrvanta();
    ASSERT_TRUE(waitUntil([&] { return tests == 1 && serviceNames().size() == 3; }, discoveryLimit));
    const QStringList names = serviceNames();
    ASSERT_EQ(controller->menusKept.size(), 1);
    const DeviceMenu menu = *controller->airplayDevices();

    network->withdraw(names[0]);
    ASSERT_TRUE(waitUntil([&] { return serviceNames().size() == 2; }, discoveryLimit));
    EXPECT_FALSE(manager->isConnected()) << "the connected device went away";

    const DeviceMenuItem second = menu.items[2];
    ASSERT_EQ(second.title, names[1]);
    second.action(second);
    ASSERT_TRUE(waitUntil([&] { return tests == 2 && connectionsTo(names[2]) == 1; }, discoveryLimit))
        << "tag 1 now stands for " << names[2].toStdString();
    EXPECT_EQ(connectionsTo(names[1]), 0);
    EXPECT_EQ(manager->connectedService()->name, names[2]);
    EXPECT_TRUE(controller->airplayDevices()->items[2].on);
    EXPECT_FALSE(controller->airplayDevices()->items[1].on);

    second.action(second);
    ASSERT_TRUE(waitUntil([&] { return tests == 3 && connectionsTo(names[2]) == 2; }, discoveryLimit))
        << "choosing the connected device connects to it anew";

    const DeviceMenuItem third = menu.items[3];
    const CapturedStderr log;
    third.action(third);
    EXPECT_TRUE(log.text().contains("(tag 2) names no service any more: 2 service(s) are known"))
        << log.text().toStdString();
    EXPECT_EQ(tests, 3) << "tag 2 is no position in the list any more: nothing happens";
    EXPECT_TRUE(manager->isConnected());
    EXPECT_EQ(manager->connectedService()->name, names[2]);
}

TEST_F(DiscoveryTest, TheAppleTvUsedLastIsWaitedForAndConnectedWhenFoundAndAChoiceIsRemembered)
{
    {
        UserDefaults lastRun;
        lastRun.setValue(QStringLiteral("LastAppleTV"), QStringLiteral("Beta TV"));
        ASSERT_TRUE(lastRun.synchronize());
    }
    startDaemon();
    announce(QStringLiteral("Alpha TV"));
    startOrvanta();
    ASSERT_TRUE(waitUntil([&] { return controller->menusKept.size() == 1; }, discoveryLimit));
    EXPECT_EQ(controller->menusKept[0], (QStringList{"AirPlay to:", "Alpha TV"}));

    announce(QStringLiteral("Beta TV"));
    ASSERT_TRUE(waitUntil([&] { return tests == 1; }, discoveryLimit));
    EXPECT_EQ(manager->connectedService()->name, "Beta TV");
    EXPECT_EQ(connectionsTo(QStringLiteral("Alpha TV")), 0) << "another Apple TV is not taken in its place";
    const DeviceMenu menu = *controller->airplayDevices();
    ASSERT_EQ(menu.items[2].title, "Beta TV");
    EXPECT_TRUE(menu.items[2].on);

    const DeviceMenuItem alpha = menu.items[1];
    alpha.action(alpha);
    ASSERT_TRUE(waitUntil([&] { return tests == 2; }, discoveryLimit));
    EXPECT_EQ(manager->connectedService()->name, "Alpha TV");
    EXPECT_EQ(UserDefaults().value(QStringLiteral("LastAppleTV")).toString(), "Alpha TV");

    controller->connectToDeviceAddress(QStringLiteral("127.0.0.1:%1").arg(appleTvs.at("Beta TV")->port()));
    ASSERT_TRUE(waitUntil([&] { return tests == 3; }, discoveryLimit));
    EXPECT_EQ(UserDefaults().value(QStringLiteral("LastAppleTV")).toString(), "Alpha TV")
        << "an Apple TV given by its address is not the one waited for next time";
}

TEST_F(DiscoveryTest, ServiceThatDoesNotResolveWithinTwoSecondsIsLoggedAndNothingElseHappens)
{
    ManualScheduler clock;
    startDaemon();
    startOrvanta(clock);
    ASSERT_TRUE(waitUntil([&] { return manager->isDiscoveryAvailable(); }, discoveryLimit));
    const CapturedStderr log;
    ServiceRecord ghost;
    ghost.name = QStringLiteral("Ghost TV");
    manager->netServiceBrowserDidFindService(ghost, false);
    ASSERT_TRUE(controller->airplayDevices());

    clock.advance(1999ms);
    EXPECT_FALSE(log.text().contains("Could not resolve: ")) << "the limit is 2 s";
    clock.advance(1ms);
    EXPECT_TRUE(log.text().contains("Could not resolve: Timed out after 2.0 s (resolving \"Ghost TV\")"))
        << log.text().toStdString();
    const auto activityLog = [&] {
        QFile file(home.documents() + QStringLiteral("/textfile.txt"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    EXPECT_TRUE(waitUntil([&] {
        return activityLog().contains("Could not resolve: Timed out after 2.0 s (resolving \"Ghost TV\")");
    })) << activityLog().toStdString();
    EXPECT_EQ(tests, 0);
    EXPECT_FALSE(manager->connectedService());
}

TEST_F(DiscoveryTest, DiscoveryStartsWhenTheDaemonAppearsAndResumesAfterItRestarts)
{
    {
        const CapturedStderr log;
        startOrvanta();
        ASSERT_TRUE(waitUntil([&] {
            return log.text().contains("Device discovery waits for the Avahi daemon");
        })) << log.text().toStdString();
    }
    EXPECT_FALSE(manager->isDiscoveryAvailable());
    controller->openAirplayMenu();
    ASSERT_TRUE(shown);
    EXPECT_EQ(
        titles(*shown).mid(0, 2),
        (QStringList{"No Airplay device found", "Device discovery needs the Avahi daemon (avahi-daemon)"}));

    startDaemon();
    announce(QStringLiteral("Alpha TV"));
    ASSERT_TRUE(waitUntil([&] { return tests == 1; }, discoveryLimit))
        << "found and connected without a restart";
    EXPECT_TRUE(manager->isDiscoveryAvailable());

    network->stopDaemon();
    ASSERT_TRUE(waitUntil([&] { return !manager->isDiscoveryAvailable(); }, discoveryLimit));
    ASSERT_TRUE(waitUntil([&] { return serviceNames().isEmpty(); }, discoveryLimit))
        << "without the daemon nothing is known to be there";
    controller->openAirplayMenu();
    EXPECT_TRUE(titles(*shown).contains("Device discovery needs the Avahi daemon (avahi-daemon)"));

    startDaemon();
    announce(QStringLiteral("Beta TV"));
    ASSERT_TRUE(waitUntil([&] { return serviceNames() == QStringList{"Beta TV"}; }, discoveryLimit))
        << serviceNames().join(", ").toStdString();
    EXPECT_TRUE(manager->isDiscoveryAvailable());
    controller->openAirplayMenu();
    EXPECT_FALSE(titles(*shown).contains("Device discovery needs the Avahi daemon (avahi-daemon)"));
    EXPECT_EQ(tests, 1) << "Alpha TV stays the chosen device; no new menu, no new connection";
}

TEST_F(DiscoveryTest, MenuShowsModelAndSystemVersionFromWhatEachAppleTvAnnounces)
{
    const QString key = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    startDaemon();
    announce(QStringLiteral("Living Room"),
             {QStringLiteral("deviceid=58:55:CA:1A:E2:88"), QStringLiteral("features=0x4A7FDFD5,0x3C155FDE"),
              QStringLiteral("model=AppleTV6,2"), QStringLiteral("osvers=17.2"),
              QStringLiteral("srcvers=770.8.1"), QStringLiteral("pk=") + key,
              QStringLiteral("pi=2e388006-13ba-4041-9a67-25dd4a43d536"), QStringLiteral("acl=0")});
    announce(QStringLiteral("Kodi"),
             {QStringLiteral("deviceid=00:1A:2B:3C:4D:5E"), QStringLiteral("features=0x20F7"),
              QStringLiteral("model=Xbmc,1"), QStringLiteral("srcvers=101.28")});
    announce(QStringLiteral("Den"),
             {QStringLiteral("model=AppleTV3,2"), QStringLiteral("osvers=8.4.4"), QStringLiteral("pw=true"),
              QStringLiteral("features=0x5A7FFFF7,0x1E\u0001")});
    startOrvanta();

    const QStringList expected = {
        QStringLiteral("Living Room \u2014 Apple TV 4K, tvOS 17.2"),
        QStringLiteral("Kodi \u2014 Xbmc,1"),
        QStringLiteral("Den \u2014 Apple TV (3rd generation), Apple TV Software 8.4.4 (password)"),
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            const QStringList shownNow = shownTitles();
            return shownNow.size() == 8 && std::is_permutation(expected.begin(), expected.end(),
                                                               shownNow.begin() + 1, shownNow.begin() + 4);
        },
        discoveryLimit))
        << shownTitles().join(" | ").toStdString();
    const QStringList menu = shownTitles();
    EXPECT_EQ(menu.first(), "AirPlay to:");
    EXPECT_EQ(menu.mid(4),
              (QStringList{"", "Connect to address…", "Forget this Apple TV", "Media server port…"}))
        << "an Apple TV is chosen: its pairing can be forgotten";

    const ServiceRecord* livingRoom = service(QStringLiteral("Living Room"));
    ASSERT_TRUE(livingRoom);
    EXPECT_EQ(livingRoom->txt.features, 0x3C155FDE4A7FDFD5u);
    EXPECT_TRUE(livingRoom->txt.supportsHomeKitPairing());
    EXPECT_TRUE(livingRoom->txt.supportsVideoHls());
    EXPECT_FALSE(livingRoom->txt.allowsOnlyItsHome());
    EXPECT_EQ(livingRoom->txt.sourceVersion, "770.8.1");
    EXPECT_EQ(livingRoom->txt.deviceId, "58:55:CA:1A:E2:88");
    EXPECT_EQ(livingRoom->txt.publicKey, QByteArray::fromHex(key.toLatin1()));
    EXPECT_EQ(livingRoom->txt.pairingId, "2e388006-13ba-4041-9a67-25dd4a43d536");

    const ServiceRecord* kodi = service(QStringLiteral("Kodi"));
    ASSERT_TRUE(kodi);
    EXPECT_EQ(kodi->txt.features, 0x20F7u);
    EXPECT_FALSE(kodi->txt.password);
    EXPECT_TRUE(kodi->txt.refused.isEmpty());

    const ServiceRecord* den = service(QStringLiteral("Den"));
    ASSERT_TRUE(den);
    EXPECT_FALSE(den->txt.features) << "a control character makes the whole value suspect";
    EXPECT_EQ(den->txt.refused.size(), 1);
    EXPECT_TRUE(den->txt.wantsPassword());

    ASSERT_TRUE(waitUntil([&] { return tests == 1; }, discoveryLimit));
    ASSERT_TRUE(manager->connectedService());
    EXPECT_EQ(manager->connectedService()->txt, service(manager->connectedService()->name)->txt)
        << "the resolution brings the same record";
    EXPECT_TRUE(prompter.alerts.isEmpty());
}

TEST_F(DiscoveryTest, AppleTvForItsHomeOnlyIsNamedOnceWithHowToAllowOthersAndStillConnected)
{
    startDaemon();
    announce(QStringLiteral("Home TV"),
             {QStringLiteral("deviceid=AA:BB:CC:DD:EE:01"), QStringLiteral("acl=1"),
              QStringLiteral("model=AppleTV14,1"), QStringLiteral("osvers=18.0")});
    announce(QStringLiteral("Open TV"),
             {QStringLiteral("deviceid=AA:BB:CC:DD:EE:02"), QStringLiteral("acl=0")});
    startOrvanta();
    ASSERT_TRUE(waitUntil([&] { return tests == 1; }, discoveryLimit));
    const bool homeFirst = manager->connectedService()->name == QStringLiteral("Home TV");
    EXPECT_EQ(prompter.alerts.size(), homeFirst ? 1 : 0) << "told when it is the one connected first";

    // Each device chosen in turn, twice: the home-only one is named the first time only.
    const DeviceMenu menu = *controller->airplayDevices();
    int connections = 1;
    bool homeConnected = homeFirst;
    for (int round = 0; round < 2; ++round) {
        for (int position : {1, 2}) {
            const DeviceMenuItem item = menu.items[position];
            item.action(item);
            ++connections;
            ASSERT_TRUE(waitUntil([&] { return tests == connections; }, discoveryLimit));
            homeConnected = homeConnected || item.device == QStringLiteral("Home TV");
            EXPECT_EQ(prompter.alerts.size(), homeConnected ? 1 : 0) << item.title.toStdString();
        }
    }
    EXPECT_EQ(connectionsTo(QStringLiteral("Home TV")), homeFirst ? 3 : 2) << "the connection is attempted";
    ASSERT_EQ(prompter.alerts.size(), 1);
    EXPECT_EQ(prompter.alerts[0],
              QStringLiteral(
                  "The Apple TV \u201cHome TV\u201d lets only people who share its home play on it, so it "
                  "may refuse Orvanta. To let Orvanta play on it, open Settings \u203a AirPlay and "
                  "HomeKit \u203a Allow Access on the Apple TV and choose \u201cAnyone on the Same "
                  "Network\u201d."));
}

TEST_F(DiscoveryTest, WhenNothingIsFoundForTenSecondsTheMenuExplainsWhyAndOffersTheAddress)
{
    ManualScheduler clock;
    startDaemon();
    startOrvanta(clock);
    ASSERT_TRUE(waitUntil([&] { return manager->isDiscoveryAvailable(); }, discoveryLimit));
    const QStringList placeholder = {"No Airplay device found", "", "Connect to address…",
                                     "Media server port…"};
    EXPECT_EQ(shownTitles(), placeholder);

    clock.advance(9999ms);
    EXPECT_EQ(shownTitles(), placeholder);
    clock.advance(1ms);
    EXPECT_EQ(shownTitles(),
              (QStringList{"No Airplay device found",
                           "Apple TVs are found only on the same local network segment as this computer.",
                           "Guest networks, VPNs and some routers block their announcements (multicast DNS).",
                           "You can type the Apple TV\u2019s address instead:", "", "Connect to address…",
                           "Media server port…"}));
    for (const DeviceMenuItem& item : shown->items.mid(0, 4)) {
        EXPECT_FALSE(item.enabled);
        EXPECT_FALSE(item.action);
    }
    EXPECT_TRUE(shown->items.last().action);

    announce(QStringLiteral("Alpha TV"));
    ASSERT_TRUE(waitUntil([&] { return tests == 1; }, discoveryLimit));
    EXPECT_EQ(shownTitles(), (QStringList{"AirPlay to:", "Alpha TV", "", "Connect to address…",
                                          "Forget this Apple TV", "Media server port…"}))
        << "a find replaces the explanation";
}

} // namespace
