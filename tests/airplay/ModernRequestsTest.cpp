#include "airplay/ModernRequests.h"
#include "airplay/PairingPath.h"
#include "airplay/PropertyList.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

AirPlayTxtRecord withFeatures(std::initializer_list<int> bits, bool password = false)
{
    AirPlayTxtRecord txt;
    quint64 features = 0;
    for (const int bit : bits) {
        features |= quint64{1} << bit;
    }
    txt.features = features;
    txt.password = password;
    return txt;
}

TEST(PairingPathTest, TheTxtRecordChoosesThePath)
{
    struct Case
    {
        const char* what;
        AirPlayTxtRecord txt;
        PairingPath path;
    };
    const Case cases[] = {
        {"no features", AirPlayTxtRecord{}, PairingPath::Legacy},
        {"legacy pairing only", withFeatures({27}), PairingPath::Legacy},
        {"system pairing", withFeatures({27, 43}), PairingPath::HomeKit},
        {"unified media control", withFeatures({38}), PairingPath::HomeKit},
        {"HomeKit pairing but a password", withFeatures({43, 46}, true), PairingPath::Legacy},
        {"transient offered", withFeatures({27, 38, 43, 46, 48}), PairingPath::HomeKitTransient},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(choosePairingPath(c.txt), c.path) << c.what;
    }
}

Answer answerWith(const QByteArray& status, const QByteArray& body = {})
{
    return classifyAnswer("HTTP/1.1 " + status +
                          "\r\nContent-Type: text/x-apple-plist+xml\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
}

QByteArray xmlPlist(const QByteArray& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + entries +
           "</dict></plist>";
}

TEST(ModernRequestsTest, PlaybackInfoIsReadAsPositionOrEnd)
{
    struct Case
    {
        const char* what;
        QByteArray body;
        ProgressReading::Kind kind;
        QString position;
    };
    const Case cases[] = {
        {"playing",
         xmlPlist("<key>duration</key><real>30</real><key>position</key><real>12.5</real><key>rate</"
                  "key><real>1</real>"
                  "<key>readyToPlay</key><true/>"),
         ProgressReading::Kind::Position, "12.500000"},
        {"paused, integers",
         xmlPlist("<key>duration</key><integer>30</integer><key>position</key><integer>7</integer>"
                  "<key>rate</key><real>0</real><key>readyToPlay</key><integer>1</integer>"),
         ProgressReading::Kind::Position, "7.000000"},
        {"loading",
         xmlPlist("<key>duration</key><real>0</real><key>position</key><real>0</real><key>rate</key>"
                  "<real>1</real><key>readyToPlay</key><false/>"),
         ProgressReading::Kind::Position, "0.000000"},
        {"ended", xmlPlist("<key>readyToPlay</key><false/>"), ProgressReading::Kind::Finished, {}},
        {"ended, readyToPlay 0",
         xmlPlist("<key>readyToPlay</key><integer>0</integer>"),
         ProgressReading::Kind::Finished,
         {}},
        {"no position",
         xmlPlist("<key>rate</key><real>1</real><key>readyToPlay</key><true/>"),
         ProgressReading::Kind::Nothing,
         {}},
        {"a position that is no number",
         xmlPlist("<key>duration</key><string>30</string><key>position</key><real>1</real><key>rate</"
                  "key><real>1</real>"),
         ProgressReading::Kind::Nothing,
         {}},
        {"not a property list", "duration: 30\nposition: 12\n", ProgressReading::Kind::Nothing, {}},
        {"an entity",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"x\">]><plist><dict/></plist>",
         ProgressReading::Kind::Nothing,
         {}},
    };
    for (const Case& c : cases) {
        ModernRequests requests;
        const ProgressReading reading = requests.readProgress(answerWith("200 OK", c.body));
        EXPECT_EQ(reading.kind, c.kind) << c.what;
        EXPECT_EQ(reading.position, c.position) << c.what;
    }
    ModernRequests requests;
    EXPECT_EQ(requests.readProgress(answerWith("404 Not Found")).kind, ProgressReading::Kind::Failed);
    EXPECT_EQ(requests.readProgress(Answer::closed()).kind, ProgressReading::Kind::Failed);
}

TEST(ModernRequestsTest, PlaybackInfoAnswered500GivesWayToScrubUntilTheNextConnection)
{
    ModernRequests requests;
    EXPECT_TRUE(requests.progress({}).startsWith("GET /playback-info HTTP/1.1\r\n"));
    EXPECT_EQ(requests.readProgress(answerWith("500 Internal Server Error")).kind,
              ProgressReading::Kind::Again);
    EXPECT_TRUE(requests.progress({}).startsWith("GET /scrub HTTP/1.1\r\n"));
    const ProgressReading scrub = requests.readProgress(classifyAnswer(
        "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\nduration: 183.000000\nposition: 12.500000"));
    EXPECT_EQ(scrub.kind, ProgressReading::Kind::Position);
    EXPECT_EQ(scrub.duration, "183.000000");
    EXPECT_EQ(requests.readProgress(answerWith("500 Internal Server Error")).kind,
              ProgressReading::Kind::Failed)
        << "a 500 to /scrub is a failed request like any other";

    requests.newConnection();
    EXPECT_TRUE(requests.progress({}).startsWith("GET /playback-info HTTP/1.1\r\n"));
}

// The body of a request, past its head.
QByteArray bodyOf(const QByteArray& request)
{
    return request.mid(request.indexOf("\r\n\r\n") + 4);
}

TEST(ModernRequestsTest, PlayRequestIsABinaryPropertyListWithAFreshUuid)
{
    const QByteArray first = ModernRequests::play(QStringLiteral("http://10.0.0.2:8080/t/a b.mp3"), 0.25);
    EXPECT_TRUE(
        first.startsWith("POST /play HTTP/1.1\r\nContent-Type: application/x-apple-binary-plist\r\n"));
    EXPECT_TRUE(
        first.contains(QByteArray("Content-Length: ") + QByteArray::number(bodyOf(first).size()) + "\r\n"));
    QString why;
    const auto dictionary = PropertyList::readDictionary(bodyOf(first), {}, &why);
    ASSERT_TRUE(dictionary) << why.toStdString();
    EXPECT_TRUE(bodyOf(first).startsWith("bplist00"));
    EXPECT_EQ(dictionary->value("Content-Location").toString(), "http://10.0.0.2:8080/t/a b.mp3");
    EXPECT_EQ(dictionary->value("Start-Position").typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(dictionary->value("Start-Position").toDouble(), 0.25);
    const auto second =
        PropertyList::readDictionary(bodyOf(ModernRequests::play("http://x/y", 3.0)), {}, &why);
    ASSERT_TRUE(second);
    EXPECT_DOUBLE_EQ(second->value("Start-Position").toDouble(), 1.0) << "a fraction";
    EXPECT_EQ(dictionary->value("uuid").toString().size(), 36);
    EXPECT_NE(dictionary->value("uuid"), second->value("uuid"));
}

TEST(ModernRequestsTest, SessionRequestsAreCountedPerConnectionAndSetupAsksForRemoteControlOnly)
{
    ModernRequests requests;
    const QByteArray setup = requests.setup(QStringLiteral("10.0.0.2"), 42);
    EXPECT_TRUE(setup.startsWith("SETUP rtsp://10.0.0.2/42 RTSP/1.0\r\nCSeq: 1\r\n"));
    QString why;
    const auto body = PropertyList::readDictionary(bodyOf(setup), {}, &why);
    ASSERT_TRUE(body) << why.toStdString();
    EXPECT_EQ(body->value("isRemoteControlOnly"), QVariant(true));
    EXPECT_TRUE(requests.record(QStringLiteral("10.0.0.2"), 42)
                    .startsWith("RECORD rtsp://10.0.0.2/42 RTSP/1.0\r\nCSeq: 2\r\n"));
    EXPECT_TRUE(requests.feedback().startsWith("POST /feedback RTSP/1.0\r\nCSeq: 3\r\n"));
    requests.newConnection();
    EXPECT_TRUE(requests.feedback().contains("CSeq: 1\r\n"));

    const QByteArray answer =
        "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Type: application/x-apple-binary-plist\r\n"
        "Content-Length: ";
    const auto withPort = [&](const QByteArray& xml) {
        return classifyAnswer(answer + QByteArray::number(xml.size()) + "\r\n\r\n" + xml);
    };
    EXPECT_EQ(ModernRequests::eventPort(withPort(xmlPlist("<key>eventPort</key><integer>7001</integer>"))),
              7001);
    EXPECT_FALSE(
        ModernRequests::eventPort(withPort(xmlPlist("<key>eventPort</key><integer>70000</integer>"))));
    EXPECT_FALSE(ModernRequests::eventPort(withPort(xmlPlist("<key>eventPort</key><string>7001</string>"))));
    EXPECT_FALSE(ModernRequests::eventPort(withPort(xmlPlist(""))));
}

TEST(ModernRequestsTest, PairingRequestsCarryTheHeadersThatMakeTheAppleTvShowItsPin)
{
    const std::vector<uint8_t> body{0x00, 0x01, 0x00, 0x06, 0x01, 0x01};
    const QByteArray setup = ModernRequests::pairSetup(body, false);
    EXPECT_TRUE(setup.startsWith("POST /pair-setup HTTP/1.1\r\n"));
    EXPECT_TRUE(setup.contains("\r\nX-Apple-HKP: 3\r\n"));
    EXPECT_TRUE(setup.contains("\r\nX-Apple-Client-Name: Orvanta\r\n"));
    EXPECT_TRUE(setup.contains("\r\nContent-Type: application/octet-stream\r\n"));
    EXPECT_TRUE(setup.endsWith("Content-Length: 6\r\n\r\n" + QByteArray::fromHex("000100060101")));
    EXPECT_TRUE(ModernRequests::pairSetup(body, true).contains("\r\nX-Apple-HKP: 4\r\n"));
    EXPECT_TRUE(ModernRequests::pairVerify(body).startsWith("POST /pair-verify HTTP/1.1\r\n"));
}

} // namespace
