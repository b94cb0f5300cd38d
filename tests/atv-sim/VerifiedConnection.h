#pragma once

#include "HapDriver.h"
#include "SecureLink.h"
#include "SimClient.h"

#include <optional>
#include <string>

// A connection to a receiver of current systems that has paired with a PIN (fixed with
// --pin) and verified: its encrypted link, none when a step failed.
struct VerifiedConnection
{
    VerifiedConnection(unsigned short port, const std::string& pin) : client(port), driver(client)
    {
        std::optional<HapDriver::Accessory> receiver = driver.pairSetup(pin);
        if (receiver && driver.pairVerify(receiver->publicKey))
            link.emplace(SecureLink::control(client, driver.sessionSecret()));
    }

    SimClient client;
    HapDriver driver;
    std::optional<SecureLink> link;
};
