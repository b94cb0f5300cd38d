#include "airplay/DeviceMenu.h"

namespace {

// DNS-SD instance names are at most 63 bytes; anything longer is cut.
constexpr qsizetype maxShownName = 63;

DeviceMenuItem information(const QString& title)
{
    DeviceMenuItem item;
    item.title = title;
    item.enabled = false;
    item.tag = DeviceMenu::informationTag;
    return item;
}

} // namespace

QString DeviceMenu::shownName(const QString& name)
{
    QString shown;
    qsizetype length = 0;
    for (const char32_t codePoint : name.toUcs4()) {
        if (++length > maxShownName) {
            shown += QChar(0x2026);
            break;
        }
        shown += AirPlayTxtRecord::isShowable(codePoint) ? QString::fromUcs4(&codePoint, 1)
                                                         : QString(QChar(0xfffd));
    }
    return shown;
}

DeviceMenu DeviceMenu::placeholder()
{
    DeviceMenu menu;
    menu.items.append(information(QStringLiteral("No Airplay device found")));
    return menu;
}

DeviceMenu DeviceMenu::nothingFound()
{
    DeviceMenu menu = placeholder();
    menu.items.append(information(
        QStringLiteral("Apple TVs are found only on the same local network segment as this computer.")));
    menu.items.append(information(
        QStringLiteral("Guest networks, VPNs and some routers block their announcements (multicast DNS).")));
    menu.items.append(information(QStringLiteral("You can type the Apple TV\u2019s address instead:")));
    return menu;
}

QString DeviceMenu::deviceTitle(const ServiceRecord& service)
{
    QString title = shownName(service.name);
    QStringList details;
    if (!service.txt.model.isEmpty()) {
        details << service.txt.modelName();
    }
    if (!service.txt.systemVersion().isEmpty()) {
        details << service.txt.systemVersion();
    }
    if (!details.isEmpty()) {
        title += QStringLiteral(" \u2014 ") + details.join(QStringLiteral(", "));
    }
    if (service.txt.wantsPassword()) {
        title += QStringLiteral(" (password)");
    }
    return title;
}

void DeviceMenu::setChosenItem(int tag)
{
    for (DeviceMenuItem& item : items) {
        item.on = false;
    }
    for (DeviceMenuItem& item : items) {
        if (item.tag == tag && item.action) {
            item.on = true;
            return;
        }
    }
}

void DeviceMenu::updateDevice(const ServiceRecord& service)
{
    for (DeviceMenuItem& item : items) {
        if (!item.device.isEmpty() && item.device == service.name) {
            item.title = deviceTitle(service);
        }
    }
}
