#pragma once

#include <QHostAddress>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class AvahiTestNetwork;

// nginx serving the files of one folder inside a test's network namespace, as a receiver's
// media source, writing down every request it answered: the method, the path, the Range
// header and the status. It ends by process id when the object goes.
class NginxFileServer
{
public:
    struct Request
    {
        QString method;
        QString path;
        // The Range header as sent; empty when there was none.
        QString range;
        int status = 0;
    };

    NginxFileServer(AvahiTestNetwork& network, const QHostAddress& address, quint16 port);
    ~NginxFileServer();
    NginxFileServer(const NginxFileServer&) = delete;
    NginxFileServer& operator=(const NginxFileServer&) = delete;

    // Starts nginx and waits until its port accepts connections.
    bool start();
    const QString& error() const { return m_error; }

    // The folder whose files are served, and the URL of one of them.
    QString folder() const;
    QString url(const QString& name) const;

    // The requests answered so far, in order (nginx writes one when the answer is complete).
    QList<Request> requests() const;

private:
    AvahiTestNetwork& m_network;
    QHostAddress m_address;
    quint16 m_port;
    QTemporaryDir m_dir;
    QString m_error;
    std::unique_ptr<QProcess> m_process;
};
