#pragma once

#include "airplay/DeviceMenu.h"
#include "airplay/ServiceRecord.h"

#include <QString>

// What the client manager needs of the application controller: the activity log, a word when
// an Apple TV cannot be reached or admits only its home, and the device menu that discovery
// builds.
class ClientManagerDelegate
{
public:
    virtual ~ClientManagerDelegate() = default;

    virtual void addToLog(const QString& text) = 0;

    // The connection to this Apple TV could not be opened.
    virtual void connectionFailed(const QString& device, const QString& reason) = 0;

    // The device menu (`airplayDevices`), none until one is made: discovery builds it and
    // marks the chosen device, the controller shows it. A controller that shows no menu
    // keeps none.
    virtual DeviceMenu* airplayDevices() { return nullptr; }
    virtual void setAirplayDevices(const DeviceMenu&) {}

    // The Apple TV being connected lets only people sharing its home play on it (it announces
    // acl=1): the user is to learn how to allow others. Called once for each Apple TV in a run;
    // the connection is attempted all the same.
    virtual void accessLimitedToHome(const ServiceRecord&) {}

    // The name of the Apple TV used last, empty when none is remembered: discovery connects
    // to it as soon as it is found and to no other by itself.
    virtual QString lastDevice() const { return {}; }
    // The user's Apple TV is now this one, found by browsing (not given by its address).
    virtual void deviceChosen(const ServiceRecord&) {}
};
