#include "app/AppDelegate.h"

#include "airplay/ClientManager.h"
#include "airplay/ContentHelper.h"
#include "diagnostics/RequestDump.h"

void AppDelegate::post(const QString& resource, const QByteArray& body, const HeaderFields& headers)
{
    prepareRequest(QStringLiteral("POST"), resource, body, headers);
}

void AppDelegate::prepareRequest(const QString& method, const QString& resource, const QByteArray& body,
                                 const HeaderFields& headers)
{
    sendRequest(ContentHelper::structuredRequest(method.toUtf8(), resource.toUtf8(), headers, body));
}

void AppDelegate::sendRequest(const HttpRequestMessage& message)
{
    printHTTPMessage(QString::fromUtf8(message.method()), QString::fromUtf8(message.target()),
                     message.headers());
    m_clientManager.sendRawData(message.serialise());
}
