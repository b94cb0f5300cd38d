#pragma once

#include <QJsonObject>
#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include <functional>

class QLocalSocket;

// One Orvanta a user: a later `orvanta FILE…` hands its files to the Orvanta that runs, over
// a local socket in the user's runtime folder, and ends; the running one opens them. The same
// socket takes the commands of `orvanta-cli` (status, pause, resume, stop, seek).
//
// Every message, both ways, is the byte count of what follows (32 bits, big-endian), then a
// JSON object in UTF-8. A request carries "orvanta" (the protocol version, 1) and "command"; an
// answer carries "orvanta" and "ok", and when ok is false an "error" word and a "message". A
// request is at most 64 MiB (a long list of files), an answer at most 1 MiB; a request must
// be complete within 10 s. A request that cannot be read is answered "unreadable", another
// version "unsupported-version", a command nobody takes "unknown-command".
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    static constexpr int protocolVersion = 1;

    enum class HandOver
    {
        Taken,
        // The running Orvanta does not take files (an `orvanta-cli play`).
        Declined,
        NoneRunning,
        Failed
    };

    // What asking the running Orvanta came to.
    struct Reply
    {
        enum class Outcome
        {
            Answered,
            NoneRunning,
            Failed
        };
        Outcome outcome = Outcome::Failed;
        // The answer, when there is one.
        QJsonObject answer;
        // Why there is none, when it failed.
        QString error;
    };

    // Carries out a command other than "open"; returns the answer's fields beyond "orvanta"
    // ("ok", and "error" and "message" when it is false).
    using CommandHandler = std::function<QJsonObject(const QString& command, const QJsonObject& request)>;

    explicit SingleInstance(QObject* parent = nullptr);

    // The socket: "orvanta.socket" in the user's runtime folder ($XDG_RUNTIME_DIR).
    static QString socketPath();

    // The files of the command line as the running Orvanta is to open them: file URLs (as
    // the desktop hands them over) become paths, relative paths absolute; "http://"
    // addresses stay as they are.
    static QStringList namesToOpen(const QStringList& files);

    // Sends the request (the version is added) to the Orvanta that runs and waits for its
    // answer, a few seconds at most.
    static Reply ask(QJsonObject request);

    // Hands the names to the Orvanta that runs. Failed, with the error saying why, when one
    // runs but did not take them.
    static HandOver handOver(const QStringList& names, QString& error);

    // An answer that refuses: ok false, the error word and the message.
    static QJsonObject refusal(const QString& error, const QString& message);

    // Whether "open" requests are taken (the default) or declined.
    void setAcceptsNames(bool accepts) { m_acceptsNames = accepts; }
    void setCommandHandler(CommandHandler handler) { m_handler = std::move(handler); }

    // Takes, from now on, the names and commands that later runs send.
    bool listen();

signals:
    void namesHandedOver(const QStringList& names);

private:
    void takeConnections();
    void readRequest(QLocalSocket& socket);
    QJsonObject answer(const QJsonObject& request);

    QLocalServer m_server;
    bool m_acceptsNames = true;
    CommandHandler m_handler;
};
