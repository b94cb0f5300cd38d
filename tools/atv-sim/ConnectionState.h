#pragma once

#include "Bytes.h"
#include "DigestAuth.h"
#include "HapPairSetup.h"
#include "HapPairVerify.h"
#include "PairSetup.h"
#include "PairVerify.h"

#include <functional>
#include <optional>
#include <string>

// What the receiver knows of one control connection.
struct ConnectionState
{
    explicit ConnectionState(int connectionId) : id(connectionId) {}
    ~ConnectionState();
    ConnectionState(const ConnectionState&) = delete;
    ConnectionState& operator=(const ConnectionState&) = delete;

    int id;

    // The legacy protocol.
    bool paired = false;     // pair-verify completed (PIN mode)
    bool authorized = false; // a correct Digest answer was given (password mode)
    PairSetup setup;
    PairVerify verify;
    DigestAuth digest;

    // Current systems.
    HapPairSetup hapSetup;
    HapPairVerify hapVerify;
    // Set with an answer after which the connection is encrypted: the input of its keys.
    std::optional<Bytes> encryptAfterAnswer;
    bool encrypted = false;
    Bytes sessionSecret;         // the input of the keys of this connection and its event connection
    std::string controller;      // the identifier verified; empty for a transient pairing
    bool sessionSetUp = false;   // SETUP answered
    bool sessionRunning = false; // RECORD answered

    // What the connection does for the receiver: opens the event connection's port (the port,
    // 0 when it cannot), and watches the feedback.
    std::function<unsigned short()> openEventPort;
    std::function<void()> feedbackArrived;
};
