#pragma once

#include "KodiReceiver.h"
#include "NginxFileServer.h"
#include "RawAirPlayConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

// Tests against one Kodi for the whole test process (its start-up is slow), started before
// the first test and ended after the last: a network namespace with its avahi-daemon, Kodi's
// AirPlay receiver with a password, and nginx in the same namespace serving a one-minute clip
// that ffmpeg made. Before each test Kodi is stopped, so that every test begins with nothing
// playing.
class KodiTest : public testing::Test
{
public:
    static constexpr double clipSeconds = 60.0;

protected:
    void SetUp() override;

    static KodiReceiver& kodi();
    static NginxFileServer& files();
    static QString clipUrl();

    // "Host: " (with the space Kodi needs) and the host and port the service resolved to.
    static QByteArray hostLine();
    // A new connection to Kodi's control port, or one already authorized through a Digest
    // challenge with the password (by an authorized stop).
    static std::unique_ptr<RawAirPlayConnection> connect();
    static std::unique_ptr<RawAirPlayConnection> authorizedConnection();
};

// The text of a request that Kodi answers once authorized.
QByteArray authorizedStop(const QByteArray& hostLine, const QByteArray& password, const QByteArray& nonce);

// A position report: GET /scrub answered with 200 and "duration: D\r\nposition: P\r\n".
struct ScrubReport
{
    double duration = 0;
    double position = 0;
    // The position as Kodi wrote it, for comparing two reports exactly.
    QByteArray positionText;
};
std::optional<ScrubReport> parseScrub(const AirPlayResponse& response);
