#include "desktop/MprisRootAdaptor.h"

#include "desktop/MprisBridge.h"

MprisRootAdaptor::MprisRootAdaptor(MprisBridge& bridge) : QDBusAbstractAdaptor(&bridge), m_bridge(bridge) {}

bool MprisRootAdaptor::canRaise() const
{
    return m_bridge.canRaise();
}

QStringList MprisRootAdaptor::supportedUriSchemes() const
{
    return m_bridge.supportedUriSchemes();
}

QStringList MprisRootAdaptor::supportedMimeTypes() const
{
    return MprisBridge::supportedMimeTypes();
}

void MprisRootAdaptor::Raise()
{
    m_bridge.raise();
}

void MprisRootAdaptor::Quit()
{
    m_bridge.quit();
}
