#include "app/SingleInstance.h"

#include "diagnostics/SystemLog.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

#include <algorithm>
#include <optional>

namespace {

constexpr qint64 headerSize = 4;
constexpr quint32 largestRequest = 64 * 1024 * 1024;
constexpr quint32 largestAnswer = 1024 * 1024;
const QString versionKey = QStringLiteral("orvanta");
const QString commandKey = QStringLiteral("command");
const QString okKey = QStringLiteral("ok");

// How long a later run may take to say what it has to say, and how long it waits for the
// running Orvanta at each step.
constexpr int requestDeadlineMilliseconds = 10000;
constexpr int stepMilliseconds = 5000;

QByteArray frame(const QJsonObject& object)
{
    const QByteArray payload = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QByteArray message(headerSize, '\0');
    qToBigEndian(static_cast<quint32>(payload.size()), message.data());
    return message + payload;
}

// Reads one framed answer of at most `largest` bytes within the step time of each read.
std::optional<QByteArray> readFrame(QLocalSocket& socket, QString& error)
{
    const auto waitFor = [&socket](qint64 size) {
        while (socket.bytesAvailable() < size) {
            if (!socket.waitForReadyRead(stepMilliseconds)) {
                return false;
            }
        }
        return true;
    };
    if (!waitFor(headerSize)) {
        error = QStringLiteral("no answer: %1").arg(socket.errorString());
        return std::nullopt;
    }
    const quint32 size = qFromBigEndian<quint32>(socket.read(headerSize).constData());
    if (size > largestAnswer) {
        error = QStringLiteral("an answer of %1 bytes was announced; at most %2 are read")
                    .arg(size)
                    .arg(largestAnswer);
        return std::nullopt;
    }
    if (!waitFor(size)) {
        error = QStringLiteral("the answer broke off: %1").arg(socket.errorString());
        return std::nullopt;
    }
    return socket.read(size);
}

} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::takeConnections);
}

QString SingleInstance::socketPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/orvanta.socket");
}

QStringList SingleInstance::namesToOpen(const QStringList& files)
{
    QStringList names;
    for (const QString& file : files) {
        if (file.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
            names << file;
            continue;
        }
        const QUrl url(file);
        if (url.isLocalFile() && QDir::isAbsolutePath(url.toLocalFile())) {
            names << url.toLocalFile();
        } else {
            names << QFileInfo(file).absoluteFilePath();
        }
    }
    return names;
}

SingleInstance::Reply SingleInstance::ask(QJsonObject request)
{
    request.insert(versionKey, protocolVersion);
    Reply reply;
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(stepMilliseconds)) {
        // No socket, or one left behind by an Orvanta that has ended.
        if (socket.error() == QLocalSocket::ServerNotFoundError ||
            socket.error() == QLocalSocket::ConnectionRefusedError) {
            reply.outcome = Reply::Outcome::NoneRunning;
            return reply;
        }
        reply.error = QStringLiteral("the running Orvanta cannot be reached at %1: %2")
                          .arg(socketPath(), socket.errorString());
        return reply;
    }
    socket.write(frame(request));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(stepMilliseconds)) {
            reply.error =
                QStringLiteral("the running Orvanta did not take the request: %1").arg(socket.errorString());
            return reply;
        }
    }
    QString error;
    const std::optional<QByteArray> payload = readFrame(socket, error);
    if (!payload) {
        reply.error = QStringLiteral("the running Orvanta gave %1").arg(error);
        return reply;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*payload, &parseError);
    if (!document.isObject() || !document.object().value(okKey).isBool()) {
        reply.error = QStringLiteral("the running Orvanta gave an answer that cannot be read (%1 bytes)")
                          .arg(payload->size());
        return reply;
    }
    reply.outcome = Reply::Outcome::Answered;
    reply.answer = document.object();
    return reply;
}

SingleInstance::HandOver SingleInstance::handOver(const QStringList& names, QString& error)
{
    const Reply reply = ask(
        {{commandKey, QStringLiteral("open")}, {QStringLiteral("names"), QJsonArray::fromStringList(names)}});
    switch (reply.outcome) {
    case Reply::Outcome::NoneRunning:
        return HandOver::NoneRunning;
    case Reply::Outcome::Failed:
        error = reply.error;
        return HandOver::Failed;
    case Reply::Outcome::Answered:
        break;
    }
    if (reply.answer.value(okKey).toBool()) {
        return HandOver::Taken;
    }
    error = reply.answer.value(QStringLiteral("message")).toString();
    return reply.answer.value(QStringLiteral("error")).toString() == QLatin1String("not-accepted")
               ? HandOver::Declined
               : HandOver::Failed;
}

QJsonObject SingleInstance::refusal(const QString& error, const QString& message)
{
    return {{okKey, false}, {QStringLiteral("error"), error}, {QStringLiteral("message"), message}};
}

bool SingleInstance::listen()
{
    const QString path = socketPath();
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(path) && m_server.serverError() == QAbstractSocket::AddressInUseError) {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(stepMilliseconds)) {
            systemLog(QStringLiteral("Another Orvanta takes the files of later runs at %1").arg(path));
            return false;
        }
        // Left behind by an Orvanta that has ended.
        QLocalServer::removeServer(path);
        m_server.listen(path);
    }
    if (!m_server.isListening()) {
        systemLog(QStringLiteral("Files of later runs cannot be taken at %1: %2")
                      .arg(path, m_server.errorString()));
        return false;
    }
    systemLog(QStringLiteral("Taking the files of later runs at %1").arg(path));
    return true;
}

void SingleInstance::takeConnections()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(*socket); });
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] {
            systemLog(QStringLiteral("A later run sent no complete request within %1 ms (%2 bytes came)")
                          .arg(requestDeadlineMilliseconds)
                          .arg(socket->bytesAvailable()));
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(requestDeadlineMilliseconds);
    }
}

void SingleInstance::readRequest(QLocalSocket& socket)
{
    if (socket.property("answered").toBool() || socket.bytesAvailable() < headerSize) {
        return;
    }
    const quint32 size = qFromBigEndian<quint32>(socket.peek(headerSize).constData());
    if (size > largestRequest) {
        systemLog(QStringLiteral("A later run announced a request of %1 bytes; at most %2 are taken")
                      .arg(size)
                      .arg(largestRequest));
        socket.abort();
        socket.deleteLater();
        return;
    }
    if (socket.bytesAvailable() < headerSize + size) {
        return;
    }
    socket.read(headerSize);
    const QByteArray payload = socket.read(size);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(payload, &parseError);
    QJsonObject reply;
    if (!document.isObject()) {
        systemLog(QStringLiteral("A later run sent %1 bytes that are no request: %2")
                      .arg(size)
                      .arg(parseError.errorString()));
        reply = refusal(QStringLiteral("unreadable"), QStringLiteral("the request is no JSON object"));
    } else {
        reply = answer(document.object());
    }
    reply.insert(versionKey, protocolVersion);
    // One request a connection: what follows it is not read.
    socket.setProperty("answered", true);
    socket.write(frame(reply));
    socket.disconnectFromServer();
}

QJsonObject SingleInstance::answer(const QJsonObject& request)
{
    const QJsonValue version = request.value(versionKey);
    if (!version.isDouble() || version.toDouble() != protocolVersion) {
        return refusal(
            QStringLiteral("unsupported-version"),
            QStringLiteral("this Orvanta speaks version %1 of its socket's protocol").arg(protocolVersion));
    }
    const QString command = request.value(commandKey).toString();
    if (command == QLatin1String("open")) {
        if (!m_acceptsNames) {
            return refusal(QStringLiteral("not-accepted"),
                           QStringLiteral("the Orvanta that runs (orvanta-cli play) takes no files"));
        }
        const QJsonValue names = request.value(QStringLiteral("names"));
        const QJsonArray list = names.toArray();
        const bool allText =
            std::all_of(list.begin(), list.end(), [](const QJsonValue& name) { return name.isString(); });
        if (!names.isArray() || !allText) {
            return refusal(QStringLiteral("unreadable"), QStringLiteral("\"names\" is no list of texts"));
        }
        QStringList taken;
        for (const QJsonValue& name : list) {
            taken << name.toString();
        }
        emit namesHandedOver(taken);
        return {{okKey, true}};
    }
    if (m_handler && !command.isEmpty()) {
        QJsonObject reply = m_handler(command, request);
        if (reply.value(okKey).isBool()) {
            return reply;
        }
    }
    return refusal(
        QStringLiteral("unknown-command"),
        QStringLiteral("this Orvanta does not know the command \u201c%1\u201d").arg(command.left(64)));
}
