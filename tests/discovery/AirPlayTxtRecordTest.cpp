// What an AirPlay receiver announces in its TXT record, read strictly, and how the device menu
// shows it.
#include "airplay/AirPlayTxtRecord.h"
#include "airplay/DeviceMenu.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

AirPlayTxtRecord parse(std::initializer_list<const char*> entries)
{
    QList<QByteArray> list;
    for (const char* entry : entries) {
        list << QByteArray(entry);
    }
    return AirPlayTxtRecord::parse(list);
}

AirPlayTxtRecord parseOne(const QByteArray& entry)
{
    return AirPlayTxtRecord::parse({entry});
}

TEST(AirPlayTxtRecord, KodisAnnouncementIsReadWhole)
{
    const AirPlayTxtRecord txt =
        parse({"deviceid=00:1A:2B:3C:4D:5E", "features=0x20F7", "model=Xbmc,1", "srcvers=101.28"});
    EXPECT_TRUE(txt.refused.isEmpty()) << txt.refused.join("; ").toStdString();
    EXPECT_EQ(txt.features, 0x20F7u);
    EXPECT_EQ(txt.model, "Xbmc,1");
    EXPECT_EQ(txt.sourceVersion, "101.28");
    EXPECT_EQ(txt.deviceId, "00:1A:2B:3C:4D:5E");
    EXPECT_FALSE(txt.password) << "Kodi names pw only on its _raop._tcp service";
    EXPECT_FALSE(txt.wantsPassword());
    EXPECT_FALSE(txt.accessControl);
    EXPECT_TRUE(txt.osVersion.isEmpty());
    EXPECT_TRUE(txt.supportsVideoHls());
    EXPECT_FALSE(txt.supportsLegacyPairing());
    EXPECT_FALSE(txt.supportsHomeKitPairing());
}

TEST(AirPlayTxtRecord, FeaturesAreOneHexNumberOrTwoHexWordsAndNothingElse)
{
    const struct
    {
        const char* value;
        std::optional<quint64> features;
    } cases[] = {
        {"0x20F7", 0x20F7},
        {"0X20f7", 0x20F7},
        {"0x5A7FFFF7,0x1E", 0x1E5A7FFFF7},
        {"0x0,0x1", 0x100000000},
        {"0xFFFFFFFF,0xFFFFFFFF", 0xFFFFFFFFFFFFFFFF},
        {"0xFFFFFFFFFFFFFFFF", 0xFFFFFFFFFFFFFFFF},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"20F7", std::nullopt},
        {" 0x20F7", std::nullopt},
        {"0x20F7 ", std::nullopt},
        {"0x+1", std::nullopt},
        {"-0x1", std::nullopt},
        {"0xG1", std::nullopt},
        {"0x1FFFFFFFFFFFFFFFF", std::nullopt},
        {"0x1,", std::nullopt},
        {",0x1", std::nullopt},
        {"0x1,0x2,0x3", std::nullopt},
        {"0x1, 0x2", std::nullopt},
        {"0x123456789,0x1", std::nullopt},
        {"0x1,0x123456789", std::nullopt},
        {"0x1;0x2", std::nullopt},
    };
    for (const auto& c : cases) {
        const AirPlayTxtRecord txt = parseOne(QByteArray("features=") + c.value);
        EXPECT_EQ(txt.features, c.features) << c.value;
        EXPECT_EQ(txt.refused.size(), c.features ? 0 : 1) << c.value;
    }
}

TEST(AirPlayTxtRecord, NamedFeatureQueriesFollowTheirBits)
{
    const struct
    {
        int bit;
        bool videoHls, legacyPairing, homeKitPairing, transientPairing;
    } cases[] = {
        {4, true, false, false, false},  {27, false, true, false, false},  {38, false, false, true, false},
        {43, false, false, true, false}, {46, false, false, true, false},  {48, false, false, true, true},
        {0, false, false, false, false}, {63, false, false, false, false},
    };
    for (const auto& c : cases) {
        const quint64 mask = quint64(1) << c.bit;
        const AirPlayTxtRecord txt = parseOne(QStringLiteral("features=0x%1,0x%2")
                                                  .arg(mask & 0xffffffff, 0, 16)
                                                  .arg(mask >> 32, 0, 16)
                                                  .toLatin1());
        ASSERT_EQ(txt.features, mask) << c.bit;
        EXPECT_EQ(txt.supportsVideoHls(), c.videoHls) << c.bit;
        EXPECT_EQ(txt.supportsLegacyPairing(), c.legacyPairing) << c.bit;
        EXPECT_EQ(txt.supportsHomeKitPairing(), c.homeKitPairing) << c.bit;
        EXPECT_EQ(txt.supportsTransientPairing(), c.transientPairing) << c.bit;
    }
    EXPECT_FALSE(AirPlayTxtRecord().supportsVideoHls()) << "nothing announced, nothing supported";
}

TEST(AirPlayTxtRecord, PasswordAndAccessControlTakeOnlyTheirValues)
{
    for (const char* yes : {"pw=1", "pw=true", "PW=TRUE", "pw=True"}) {
        EXPECT_EQ(parseOne(yes).password, true) << yes;
    }
    for (const char* no : {"pw=0", "pw=false"}) {
        EXPECT_EQ(parseOne(no).password, false) << no;
    }
    for (const char* refused : {"pw=", "pw=yes", "pw=2", "pw=true ", "pw"}) {
        const AirPlayTxtRecord txt = parseOne(refused);
        EXPECT_FALSE(txt.password) << refused;
        EXPECT_EQ(txt.refused.size(), 1) << refused;
    }

    EXPECT_TRUE(parseOne("acl=1").allowsOnlyItsHome());
    EXPECT_EQ(parseOne("acl=0").accessControl, 0);
    EXPECT_FALSE(parseOne("acl=0").allowsOnlyItsHome());
    EXPECT_FALSE(parseOne("acl=2").allowsOnlyItsHome());
    for (const char* refused : {"acl=", "acl=-1", "acl=1.0", "acl= 1", "acl=1234567890123456789"}) {
        const AirPlayTxtRecord txt = parseOne(refused);
        EXPECT_FALSE(txt.accessControl) << refused;
        EXPECT_FALSE(txt.allowsOnlyItsHome()) << refused;
        EXPECT_EQ(txt.refused.size(), 1) << refused;
    }
}

TEST(AirPlayTxtRecord, ShownTextsAreBoundedUtf8WithoutControlCharacters)
{
    EXPECT_EQ(parseOne("model=AppleTV6,2").model, "AppleTV6,2");
    EXPECT_EQ(parseOne("osvers=17.2").osVersion, "17.2");
    EXPECT_EQ(parseOne("model=Ger\xC3\xA4t").model, QStringLiteral("Ger\u00e4t"))
        << "UTF-8 beyond ASCII is kept";
    EXPECT_EQ(parseOne("model=" + QByteArray(64, 'M')).model.size(), 64);

    const QByteArray refused[] = {
        "model=",
        "model=" + QByteArray(65, 'M'),
        "osvers=" + QByteArray(33, '1'),
        "srcvers=" + QByteArray(33, '1'),
        "model=Apple\x01TV",
        "model=AppleTV\n",
        "osvers=17\t2",
        "model=Apple\x7fTV",
        "model=VT\xC2\x9B"
        "31m",
        "model=\xE2\x80\xAEVT elppA",
        "model=Apple\xE2\x80\x8BTV",
        "osvers=17\xE2\x80\xA8"
        "2",
        "model=\xFF\xFE",
        "model=\xC3",
        "srcvers=\xED\xA0\x80",
    };
    for (const QByteArray& entry : refused) {
        const AirPlayTxtRecord txt = parseOne(entry);
        EXPECT_TRUE(txt.model.isEmpty() && txt.osVersion.isEmpty() && txt.sourceVersion.isEmpty())
            << entry.toHex().toStdString();
        ASSERT_EQ(txt.refused.size(), 1) << entry.toHex().toStdString();
        for (const QChar c : txt.refused[0]) {
            EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() != 0x7f) << "the log line stays printable";
        }
    }
    EXPECT_LT(parseOne("model=" + QByteArray(200, 'M')).refused[0].size(), 160) << "the log line is bounded";
}

TEST(AirPlayTxtRecord, IdentifiersAndKeyHaveTheirShapes)
{
    const QByteArray key = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";
    const AirPlayTxtRecord txt = parse(
        {"deviceid=58:55:ca:1A:E2:88", "pi=2e388006-13ba-4041-9a67-25dd4a43d536", ("pk=" + key).constData()});
    EXPECT_TRUE(txt.refused.isEmpty()) << txt.refused.join("; ").toStdString();
    EXPECT_EQ(txt.deviceId, "58:55:ca:1A:E2:88");
    EXPECT_EQ(txt.pairingId, "2e388006-13ba-4041-9a67-25dd4a43d536");
    EXPECT_EQ(txt.publicKey, QByteArray::fromHex(key));
    EXPECT_EQ(txt.publicKey.size(), 32);

    for (const QByteArray& refused : {
             QByteArray("deviceid=58:55:CA:1A:E2"),
             QByteArray("deviceid=58-55-CA-1A-E2-88"),
             QByteArray("deviceid=58:55:CA:1A:E2:8G"),
             QByteArray("deviceid=58:55:CA:1A:E2:88:00"),
             QByteArray("pk=") + key.left(62),
             QByteArray("pk=") + key + "00",
             QByteArray("pk=") + key.left(63) + "g",
             QByteArray("pi=not-a-uuid"),
             QByteArray("pi=2e388006-13ba-4041-9a67-25dd4a43d53"),
             QByteArray("pi={2e388006-13ba-4041-9a67-25dd4a43d536}"),
         }) {
        const AirPlayTxtRecord bad = parseOne(refused);
        EXPECT_TRUE(bad.deviceId.isEmpty() && bad.publicKey.isEmpty() && bad.pairingId.isEmpty())
            << refused.data();
        EXPECT_EQ(bad.refused.size(), 1) << refused.data();
    }
}

TEST(AirPlayTxtRecord, KeysIgnoreCaseAKeyGivenTwiceIsRefusedAndTheRecordIsBounded)
{
    EXPECT_EQ(parse({"Model=AppleTV6,2", "OSVERS=17.2"}).model, "AppleTV6,2");

    const AirPlayTxtRecord twice = parse({"model=AppleTV6,2", "osvers=17.2", "MODEL=Xbmc,1"});
    EXPECT_TRUE(twice.model.isEmpty()) << "which of the two would be the truth?";
    EXPECT_EQ(twice.osVersion, "17.2") << "the rest of the record is still read";
    EXPECT_EQ(twice.refused, QStringList{"model: given 2 times"});

    EXPECT_EQ(parse({"vv=2", "rsf=0x0", "flags=0x244"}), AirPlayTxtRecord())
        << "keys we do not read are ignored";

    QList<QByteArray> many(AirPlayTxtRecord::maxEntries, QByteArray("x=1"));
    many << "model=AppleTV6,2";
    const AirPlayTxtRecord bounded = AirPlayTxtRecord::parse(many);
    EXPECT_TRUE(bounded.model.isEmpty()) << "only the first entries are read";
    EXPECT_EQ(bounded.refused.size(), 1);

    const AirPlayTxtRecord longEntry = parseOne("model=" + QByteArray(251, 'M'));
    EXPECT_TRUE(longEntry.model.isEmpty());
    EXPECT_EQ(longEntry.refused.size(), 1) << "an entry beyond 255 bytes, as DNS allows no more";
}

TEST(DeviceMenu, AnAppleTvsItemShowsItsNameModelSystemVersionAndAPasswordMark)
{
    const struct
    {
        const char* name;
        QList<QByteArray> txt;
        QString title;
    } cases[] = {
        {"Living Room",
         {"model=AppleTV6,2", "osvers=17.2"},
         QStringLiteral("Living Room \u2014 Apple TV 4K, tvOS 17.2")},
        {"Living Room",
         {"model=AppleTV14,1", "osvers=18.1", "pw=1"},
         QStringLiteral("Living Room \u2014 Apple TV 4K (3rd generation), tvOS 18.1 (password)")},
        {"Den",
         {"model=AppleTV5,3", "osvers=15.4", "pw=true"},
         QStringLiteral("Den \u2014 Apple TV HD, tvOS 15.4 (password)")},
        {"Den",
         {"model=AppleTV3,2", "osvers=8.4.4"},
         QStringLiteral("Den \u2014 Apple TV (3rd generation), Apple TV Software 8.4.4")},
        {"Den", {"model=AppleTV99,1", "osvers=40.0"}, QStringLiteral("Den \u2014 AppleTV99,1, tvOS 40.0")},
        {"Kodi", {"features=0x20F7", "model=Xbmc,1", "srcvers=101.28"}, QStringLiteral("Kodi \u2014 Xbmc,1")},
        {"Box", {"osvers=1.0", "pw=0"}, QStringLiteral("Box \u2014 version 1.0")},
        {"Box", {"model=Box\x01", "pw=1"}, QStringLiteral("Box (password)")},
        {"Box", {}, QStringLiteral("Box")},
        {"Evil\nTV\u202E\u200B", {}, QStringLiteral("Evil\ufffdTV\ufffd\ufffd")},
    };
    for (const auto& c : cases) {
        ServiceRecord service;
        service.name = QString::fromUtf8(c.name);
        service.txt = AirPlayTxtRecord::parse(c.txt);
        EXPECT_EQ(DeviceMenu::deviceTitle(service), c.title) << c.name;
    }

    ServiceRecord longName;
    longName.name = QString(80, QLatin1Char('n'));
    EXPECT_EQ(DeviceMenu::deviceTitle(longName), QString(63, QLatin1Char('n')) + QChar(0x2026));
}

TEST(DeviceMenu, AnItemFollowsWhatItsServiceAnnouncesLater)
{
    DeviceMenu menu = DeviceMenu::placeholder();
    DeviceMenuItem item;
    item.title = QStringLiteral("Living Room");
    item.device = QStringLiteral("Living Room");
    menu.items << item;

    ServiceRecord other;
    other.name = QStringLiteral("Den");
    other.txt = parse({"model=AppleTV6,2"});
    menu.updateDevice(other);
    EXPECT_EQ(menu.items[1].title, "Living Room");

    ServiceRecord service;
    service.name = QStringLiteral("Living Room");
    service.txt = parse({"model=AppleTV6,2", "osvers=17.2"});
    menu.updateDevice(service);
    EXPECT_EQ(menu.items[1].title, QStringLiteral("Living Room \u2014 Apple TV 4K, tvOS 17.2"));
    EXPECT_EQ(menu.items[0].title, "No Airplay device found") << "items that are no Apple TV stay";
}

} // namespace
