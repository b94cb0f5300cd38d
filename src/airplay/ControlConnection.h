#pragma once

#include "airplay/Request.h"
#include "airplay/ResponseDispatcher.h"
#include "airplay/ServiceRecord.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>

class ChallengeAnswerer;
class DeviceConnection;
class Scheduler;

// The one control connection to the chosen Apple TV, and the one place that knows which Apple
// TV that is (its host name and port). Every request goes out here and every answer comes back
// to its own request's handler through the response dispatcher. A connection that has closed
// is opened again, to the same Apple TV, by the next request.
class ControlConnection : public QObject
{
    Q_OBJECT

public:
    // Answers in a row that no request awaits before the connection is closed: a receiver
    // sends none, a hostile one floods.
    static constexpr int maxUnsolicited = 8;

    using Log = ResponseDispatcher::Log;

    // `activityLog` receives the connection's entries and every answer's.
    ControlConnection(Scheduler& scheduler, Log activityLog, QObject* parent = nullptr);
    ~ControlConnection() override;

    // Opens a new connection to this Apple TV, replacing the one before. `operation` names
    // the caller in the log.
    void open(const ServiceRecord& service, const char* operation);
    // Opens the connection to the same Apple TV again when it has closed.
    void reopen();
    // Forgets the Apple TV and closes its connection.
    void close();

    // Writes the request (opening the connection again first when it has closed). With no
    // Apple TV chosen it is not sent: logged, and its handler is told the connection closed.
    // A request that meets a password challenge goes once more, authorized, when the challenge
    // answerer knows the password.
    void send(Request request);

    // What must happen on every new connection before anything else goes out on it (an Apple
    // TV verifies each connection): given a call to make once done, it sends its own requests
    // (marked partOfOpening) meanwhile. None by default.
    using Opening = std::function<void(std::function<void()> done)>;
    void setOpening(Opening opening) { m_opening = std::move(opening); }
    // The opening could not be done (the user has been told why): the connection closes, and the
    // requests waiting for the opening are answered Answer::unreachable(). The next request
    // opens a new connection, with a new opening.
    void abandonOpening(const QString& reason);
    // Encrypts the connection from the next request on (see DeviceConnection::startEncryption);
    // false, with the connection closed, when it cannot.
    bool startEncryption(QByteArrayView secret);
    // Who answers password challenges; none by default.
    void setChallengeAnswerer(ChallengeAnswerer* answerer) { m_challengeAnswerer = answerer; }

    const std::optional<ServiceRecord>& service() const { return m_service; }
    // The value of the Host header: the resolved host name less its last character, ":", the
    // port.
    QString hostPort() const;
    // The name and port the Host header is made of; set by resolution, changed only by tests.
    void setHostName(const QString& hostName);
    void setPort(quint16 port);

    // How many requests have been handed to a connection so far (not those that found no Apple
    // TV to go to).
    quint64 sentRequests() const { return m_sentRequests; }

    // Open now: not still opening, not closed.
    bool isOpen() const;
    // This machine's address on the connection (the one the Apple TV reaches us on), and the
    // Apple TV's; null while not open.
    QHostAddress localAddress() const;
    QHostAddress peerAddress() const;

    // The connection's deadline, shortened by tests.
    void setLimit(std::chrono::milliseconds limit) { m_limit = limit; }

    // Keeps the connection from writing and delivering while a modal prompt is up.
    class Hold
    {
    public:
        explicit Hold(ControlConnection& connection);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        QPointer<ControlConnection> m_connection;
    };
    [[nodiscard]] Hold hold() { return Hold(*this); }

signals:
    // A new connection is being opened, to service().
    void opening();
    // The connection has opened (the "Test" notification): a media server is to serve it.
    void opened();
    // The connection to this Apple TV could not be opened at all.
    void failedToOpen(const QString& device, const QString& reason);

private:
    void dropSocket();
    void write(Request request);
    void finishOpening();
    void onUnsolicited(const QByteArray& block);
    void log(const QString& line);

    Scheduler& m_scheduler;
    Log m_activityLog;
    ResponseDispatcher m_dispatcher;
    DeviceConnection* m_socket = nullptr;
    std::optional<ServiceRecord> m_service;
    std::chrono::milliseconds m_limit;
    int m_holds = 0;
    int m_unsolicitedInARow = 0;
    quint64 m_sentRequests = 0;
    Opening m_opening;
    // Requests waiting for the opening of the connection to end.
    bool m_opened = false;
    bool m_openingUnderWay = false;
    QList<Request> m_waiting;
    ChallengeAnswerer* m_challengeAnswerer = nullptr;
};
