#pragma once

#include "airplay/AirPlayTxtRecord.h"

#include <QString>

// An Apple TV's AirPlay service as discovery reports it. Before resolution only the name is
// known; resolution adds the host name (a multicast DNS name ending with a dot), the port
// and the address to connect to. What the Apple TV announces in its TXT record comes with
// resolution, and for every service found as soon as it has been read.
struct ServiceRecord
{
    QString name;
    QString hostName;
    quint16 port = 0;
    QString address;
    AirPlayTxtRecord txt{};

    // The address to open the control connection to: the resolved address, else the host name.
    QString connectTarget() const { return address.isEmpty() ? hostName : address; }

    // What an Apple TV is known by where pairings are remembered: the deviceid its TXT record
    // announces (which stays when its address changes), else the address and port reached.
    QString deviceKey() const
    {
        if (!txt.deviceId.isEmpty()) {
            return QStringLiteral("deviceid:") + txt.deviceId.toUpper();
        }
        return QStringLiteral("address:%1:%2").arg(connectTarget()).arg(port);
    }

    QString description() const
    {
        return QStringLiteral("%1 (%2:%3)").arg(name, hostName.isEmpty() ? address : hostName).arg(port);
    }

    // Two records stand for the same service when they carry the same name.
    friend bool operator==(const ServiceRecord& a, const ServiceRecord& b) { return a.name == b.name; }
};
