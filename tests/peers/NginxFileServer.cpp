#include "NginxFileServer.h"

#include "support/AvahiTestNetwork.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpSocket>

namespace {

constexpr int startLimit = 15000;

} // namespace

NginxFileServer::NginxFileServer(AvahiTestNetwork& network, const QHostAddress& address, quint16 port)
    : m_network(network), m_address(address), m_port(port)
{
}

NginxFileServer::~NginxFileServer()
{
    if (m_process) {
        AvahiTestNetwork::end(*m_process);
    }
}

QString NginxFileServer::folder() const
{
    return m_dir.filePath(QStringLiteral("files"));
}

QString NginxFileServer::url(const QString& name) const
{
    return QStringLiteral("http://%1:%2/%3").arg(m_address.toString()).arg(m_port).arg(name);
}

bool NginxFileServer::start()
{
    if (!m_dir.isValid() || !QDir().mkpath(folder())) {
        m_error = QStringLiteral("no temporary directory for nginx");
        return false;
    }
    // One process, in the foreground, its temporary files and its log in the test's folder.
    const QString config = QStringLiteral(R"(daemon off;
master_process off;
worker_processes 1;
pid %1/nginx.pid;
error_log %1/error.log;
events { worker_connections 64; }
http {
  log_format peer '$request_method|$uri|$http_range|$status';
  access_log %1/access.log peer;
  client_body_temp_path %1/body;
  proxy_temp_path %1/proxy;
  fastcgi_temp_path %1/fastcgi;
  uwsgi_temp_path %1/uwsgi;
  scgi_temp_path %1/scgi;
  types { video/mp4 mp4; audio/mpeg mp3; }
  server {
    listen %2:%3;
    root %4;
  }
}
)")
                               .arg(m_dir.path(), m_address.toString())
                               .arg(m_port)
                               .arg(folder());
    QFile file(m_dir.filePath(QStringLiteral("nginx.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) != config.toUtf8().size()) {
        m_error = QStringLiteral("could not write the nginx configuration");
        return false;
    }
    file.close();

    m_process = m_network.startInNamespace({QStringLiteral("nginx"), QStringLiteral("-p"), m_dir.path(),
                                            QStringLiteral("-c"), file.fileName(), QStringLiteral("-e"),
                                            m_dir.filePath(QStringLiteral("error.log"))});
    const QDeadlineTimer deadline(startLimit);
    while (!deadline.hasExpired() && m_process->state() != QProcess::NotRunning) {
        QTcpSocket probe;
        probe.connectToHost(m_address, m_port);
        if (probe.waitForConnected(1000)) {
            return true;
        }
        m_process->waitForFinished(100);
    }
    QFile errors(m_dir.filePath(QStringLiteral("error.log")));
    errors.open(QIODevice::ReadOnly);
    m_error =
        QStringLiteral("nginx did not answer on %1:%2: %3 %4")
            .arg(m_address.toString())
            .arg(m_port)
            .arg(QString::fromLocal8Bit(m_process->readAll()), QString::fromLocal8Bit(errors.readAll()));
    return false;
}

QList<NginxFileServer::Request> NginxFileServer::requests() const
{
    QFile log(m_dir.filePath(QStringLiteral("access.log")));
    QList<Request> requests;
    if (!log.open(QIODevice::ReadOnly)) {
        return requests;
    }
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('|');
        if (fields.size() == 4) {
            const QString range = QString::fromLatin1(fields.at(2));
            requests.append({QString::fromLatin1(fields.at(0)), QString::fromLatin1(fields.at(1)),
                             range == QLatin1String("-") ? QString() : range, fields.at(3).toInt()});
        }
    }
    return requests;
}
