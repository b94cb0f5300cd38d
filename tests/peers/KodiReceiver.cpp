#include "KodiReceiver.h"

#include "support/AvahiTestNetwork.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>

namespace {

constexpr int serverStartLimit = 15000;

bool writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// avahi-browse writes bytes of a name outside letters and digits as a backslash and three
// decimal digits ("Kodi\032TV").
QString unescapeName(const QString& name)
{
    QByteArray bytes;
    const QByteArray text = name.toUtf8();
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == '\\' && i + 3 < text.size()) {
            bool numeric = false;
            const int value = text.mid(i + 1, 3).toInt(&numeric);
            if (numeric && value < 256) {
                bytes += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        bytes += text.at(i);
    }
    return QString::fromUtf8(bytes);
}

// The strings of a TXT record as avahi-browse writes them: each in double quotes, separated
// by spaces.
QMap<QString, QString> parseTxt(const QString& field)
{
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
    QMap<QString, QString> txt;
    for (auto it = quoted.globalMatch(field); it.hasNext();) {
        const QString entry = it.next().captured(1);
        const qsizetype equals = entry.indexOf(QLatin1Char('='));
        txt.insert(equals < 0 ? entry : entry.left(equals), equals < 0 ? QString() : entry.mid(equals + 1));
    }
    return txt;
}

} // namespace

KodiReceiver::KodiReceiver(AvahiTestNetwork& network, const QString& name, const QString& password)
    : m_network(network), m_name(name), m_password(password)
{
}

KodiReceiver::~KodiReceiver()
{
    // Kodi's home is thrown away: it need not save anything on the way out.
    if (m_kodi) {
        m_kodi->kill();
        m_kodi->waitForFinished(5000);
    }
    if (m_soundServer) {
        AvahiTestNetwork::end(*m_soundServer);
    }
    if (m_xServer) {
        AvahiTestNetwork::end(*m_xServer);
    }
}

bool KodiReceiver::start(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    if (!m_dir.isValid()) {
        return fail(QStringLiteral("no temporary directory for Kodi"));
    }
    for (const QString& program :
         {QStringLiteral(KODI_PROGRAM), QStringLiteral("Xvfb"), QStringLiteral("pulseaudio")}) {
        if (QStandardPaths::findExecutable(program).isEmpty() && !QFileInfo(program).isExecutable()) {
            return fail(QStringLiteral("%1 is not installed; scripts/install-deps installs it").arg(program));
        }
    }
    if (!writeSettings() || !startDisplay() || !startSound()) {
        return false;
    }

    const QString home = m_dir.filePath(QStringLiteral("home"));
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("PULSE_SERVER"),
                       QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("pulse/native")));
    // No session bus: none may be started on Kodi's behalf.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-session-bus")));
    QDir().mkpath(m_dir.filePath(QStringLiteral("run")));
    QFile::setPermissions(m_dir.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The browser runs from before Kodi starts, and reports the service as soon as the
    // daemon has resolved it.
    const std::unique_ptr<QProcess> browser = m_network.startInNamespace(
        {QStringLiteral("avahi-browse"), QStringLiteral("-rpk"), QStringLiteral("_airplay._tcp")});
    m_kodi = m_network.startInNamespace({QStringLiteral(KODI_PROGRAM), QStringLiteral("--windowing=x11")},
                                        environment);
    QByteArray browsed;
    while (!findService(browsed) && m_kodi->state() != QProcess::NotRunning &&
           browser->state() != QProcess::NotRunning && !deadline.hasExpired()) {
        browser->waitForReadyRead(250);
        browsed += browser->readAll();
    }
    AvahiTestNetwork::end(*browser);
    if (m_kodi->state() == QProcess::NotRunning) {
        return fail(QStringLiteral("Kodi ended before its AirPlay service was published: %1")
                        .arg(QString::fromLocal8Bit(m_kodi->readAll().right(4000))));
    }
    if (m_port == 0) {
        return fail(QStringLiteral("Kodi's AirPlay service \"%1\" was not published within %2 s: %3")
                        .arg(m_name)
                        .arg(limit.count() / 1000)
                        .arg(QString::fromUtf8(browsed.right(4000))));
    }
    while (true) {
        QTcpSocket probe;
        probe.connectToHost(m_address, m_port);
        if (probe.waitForConnected(2000)) {
            return true;
        }
        if (deadline.hasExpired() || m_kodi->state() == QProcess::NotRunning) {
            return fail(QStringLiteral("Kodi's AirPlay port %1:%2 does not accept connections")
                            .arg(m_address.toString())
                            .arg(m_port));
        }
        m_kodi->waitForFinished(250);
    }
}

bool KodiReceiver::writeSettings()
{
    // Settings that are not written keep Kodi's defaults. Besides the AirPlay receiver, the
    // event server (UDP) and WS-Discovery stay off, and add-ons never look for updates.
    const QString settings = QStringLiteral(R"(<settings version="2">
    <setting id="services.devicename">%1</setting>
    <setting id="services.zeroconf">true</setting>
    <setting id="services.airplay">true</setting>
    <setting id="services.airplayvideosupport">true</setting>
    <setting id="services.useairplaypassword">true</setting>
    <setting id="services.airplaypassword">%2</setting>
    <setting id="services.esenabled">false</setting>
    <setting id="services.wsdiscovery">false</setting>
    <setting id="general.addonupdates">2</setting>
</settings>
)")
                                 .arg(m_name.toHtmlEscaped(), m_password.toHtmlEscaped());
    if (!writeFile(m_dir.filePath(QStringLiteral("home/.kodi/userdata/guisettings.xml")),
                   settings.toUtf8())) {
        return fail(QStringLiteral("could not write Kodi's settings"));
    }
    return true;
}

bool KodiReceiver::startDisplay()
{
    // The X server picks a free display and writes its number on the descriptor given.
    m_xServer = m_network.startInNamespace({QStringLiteral("Xvfb"), QStringLiteral("-displayfd"),
                                            QStringLiteral("1"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("640x480x24")});
    static const QRegularExpression number(QStringLiteral("^(\\d+)$"), QRegularExpression::MultilineOption);
    QByteArray output;
    const QDeadlineTimer deadline(serverStartLimit);
    while (!deadline.hasExpired() && m_xServer->state() != QProcess::NotRunning) {
        m_xServer->waitForReadyRead(100);
        output += m_xServer->readAll();
        const QRegularExpressionMatch match = number.match(QString::fromLocal8Bit(output));
        if (match.hasMatch()) {
            m_display = QLatin1Char(':') + match.captured(1);
            return true;
        }
    }
    return fail(QStringLiteral("the X server did not start: %1").arg(QString::fromLocal8Bit(output)));
}

bool KodiReceiver::startSound()
{
    // A null sink that consumes samples at their own rate: without one Kodi finds no sound
    // device and holds a clip with sound at its start.
    const QString folder = m_dir.filePath(QStringLiteral("pulse"));
    const QString socketPath = folder + QStringLiteral("/native");
    const QByteArray script = "load-module module-null-sink sink_name=null\n"
                              "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                              socketPath.toUtf8() + "\nset-default-sink null\n";
    if (!writeFile(folder + QStringLiteral("/default.pa"), script)) {
        return fail(QStringLiteral("could not write the sound server's configuration"));
    }
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), folder);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-session-bus")));
    m_soundServer = m_network.startInNamespace(
        {QStringLiteral("pulseaudio"), QStringLiteral("-n"), QStringLiteral("-F"),
         folder + QStringLiteral("/default.pa"), QStringLiteral("--daemonize=no"),
         QStringLiteral("--system=no"), QStringLiteral("--exit-idle-time=-1"),
         QStringLiteral("--use-pid-file=no"), QStringLiteral("--realtime=no"),
         QStringLiteral("--high-priority=no"), QStringLiteral("--log-target=stderr")},
        environment);
    const QDeadlineTimer deadline(serverStartLimit);
    while (!deadline.hasExpired() && m_soundServer->state() != QProcess::NotRunning) {
        QLocalSocket probe;
        probe.connectToServer(socketPath);
        if (probe.waitForConnected(1000)) {
            return true;
        }
        m_soundServer->waitForFinished(100);
    }
    return fail(QStringLiteral("the sound server did not start: %1")
                    .arg(QString::fromLocal8Bit(m_soundServer->readAll())));
}

bool KodiReceiver::findService(const QByteArray& browsed)
{
    // Whole lines only: the last may still be on its way.
    const QByteArray lines = browsed.left(browsed.lastIndexOf('\n') + 1);
    for (const QString& line : QString::fromUtf8(lines).split(QLatin1Char('\n'))) {
        // =;interface;protocol;name;type;domain;host;address;port;txt
        const QStringList fields = line.split(QLatin1Char(';'));
        if (fields.size() < 10 || fields.at(0) != QLatin1String("=") || fields.at(1) != QLatin1String("va") ||
            unescapeName(fields.at(3)) != m_name) {
            continue;
        }
        const QHostAddress address(fields.at(7));
        const quint16 port = static_cast<quint16>(fields.at(8).toUInt());
        if (address.isNull() || port == 0) {
            continue;
        }
        m_hostName = fields.at(6);
        m_address = address;
        m_port = port;
        m_txt = parseTxt(fields.mid(9).join(QLatin1Char(';')));
        return true;
    }
    return false;
}

QString KodiReceiver::logTail(int lines) const
{
    QFile log(m_dir.filePath(QStringLiteral("home/.kodi/temp/kodi.log")));
    if (!log.open(QIODevice::ReadOnly)) {
        return QStringLiteral("(Kodi wrote no log)");
    }
    const QList<QByteArray> all = log.readAll().split('\n');
    return QString::fromUtf8(all.mid(std::max<qsizetype>(0, all.size() - lines)).join('\n'));
}

bool KodiReceiver::fail(const QString& what)
{
    m_error = what + QStringLiteral("\nThe end of Kodi's log:\n") + logTail();
    return false;
}
