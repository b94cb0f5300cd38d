#pragma once

#include "airplay/ServiceRecord.h"

#include <QList>
#include <QString>

#include <functional>

// One item of the device menu.
struct DeviceMenuItem
{
    QString title;
    bool enabled = true;
    // For an Apple TV: its position in the client manager's list of services when the menu
    // was built. Items that only inform carry DeviceMenu::informationTag.
    int tag = 0;
    // The target and action: what choosing the item does; it is handed the item. Empty for
    // items that only inform.
    std::function<void(const DeviceMenuItem&)> action;
    // The check mark of the chosen device.
    bool on = false;
    bool separator = false;
    // The name of the service the item stands for; empty for items that are no Apple TV.
    QString device;
};

// The menu of the device button: the Apple TVs found, the one chosen, and what else the
// button offers. The window pops it up at the device button and calls the action of the
// item the user chooses.
struct DeviceMenu
{
    static constexpr int informationTag = 1000;

    QString title;
    bool autoenablesItems = false;
    QList<DeviceMenuItem> items;

    // The menu while no Apple TV has been found: "No Airplay device found", disabled.
    static DeviceMenu placeholder();
    // The placeholder with a word on why none may have been found and what the user can do,
    // once browsing has found nothing for a while.
    static DeviceMenu nothingFound();

    // What the item of an Apple TV says: its name, then its model and system version as far
    // as they are known, and a mark when it wants a password.
    static QString deviceTitle(const ServiceRecord& service);
    // A service name as the user is shown it: characters that cannot be shown are U+FFFD,
    // and it is cut after 63 characters.
    static QString shownName(const QString& name);

    // Turns every item off, then the Apple TV item with this tag on.
    void setChosenItem(int tag);
    // Gives the items of this service the title of what it now announces.
    void updateDevice(const ServiceRecord& service);
};
