#pragma once

#include "airplay/PlaybackCommands.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

// The requests of the protocol of current Apple TVs: HomeKit-style pairing, the
// remote-control session (SETUP, RECORD, feedback; RTSP on the control connection), and
// playback with a binary property list and /playback-info. The position is asked with
// GET /playback-info until the Apple TV answers it 500; from then on, on this connection, with
// GET /scrub.
class ModernRequests : public PlaybackCommands
{
public:
    // The name the Apple TV shows with its PIN (without it, newer systems show none).
    static constexpr const char* clientName = "Orvanta";

    // A new connection: its session requests are counted from 1 again, and its position is
    // asked with /playback-info first.
    void newConnection();

    // Pairing: a TLV8 body. `transient` marks pair-setup without a PIN.
    static QByteArray pairSetup(std::span<const uint8_t> body, bool transient);
    static QByteArray pairVerify(std::span<const uint8_t> body);

    // The remote-control session on the encrypted connection.
    QByteArray setup(const QString& localAddress, quint64 sessionId);
    QByteArray record(const QString& localAddress, quint64 sessionId);
    QByteArray feedback();
    // The port of the event connection that an answer to setup() names.
    static std::optional<quint16> eventPort(const Answer& answer);

    // The play request: the media at `url` from `startFraction` (0 to 1) of its length, under a
    // fresh uuid. Depends on nothing else: it may be made on any thread.
    static QByteArray play(const QString& url, double startFraction);

    QByteArray stop() override;
    QByteArray pause() override;
    QByteArray resume() override;
    QByteArray seek(double seconds, const QString& hostPort) override;
    QByteArray progress(const QString& hostPort) override;
    ProgressReading readProgress(const Answer& answer) override;

    bool asksWithScrub() const { return m_useScrub; }

private:
    QByteArray rtsp(const QByteArray& method, const QByteArray& target, const QByteArray& body = {});

    int m_sequence = 0;
    bool m_useScrub = false;
};
