#pragma once

#include "pairing/PairingStorage.h"

#include <chrono>

// The pairings as one secret in the desktop's Secret Service (libsecret), in its default
// collection. Every call to the service runs on a thread of its own and is given up
// (cancelled) when it takes longer than the limit, so that a service that hangs or waits for
// the user to unlock it never holds the caller for long. A text that is not trusted is
// removed.
class SecretServiceStorage : public PairingStorage
{
public:
    static constexpr std::chrono::milliseconds defaultLimit{3000};
    // How long the desktop waits for a Secret Service to answer at start-up.
    static constexpr std::chrono::milliseconds probeLimit{1000};

    explicit SecretServiceStorage(std::chrono::milliseconds limit = defaultLimit);

    // Whether a Secret Service runs and answers on the session bus within the limit. Starts
    // neither a session bus nor a Secret Service that is only installed.
    static bool answers(std::chrono::milliseconds limit);

    Loaded load() override;
    bool save(QByteArrayView bytes) override;
    void setAside() override;
    QString description() const override;

private:
    std::chrono::milliseconds m_limit;
};
