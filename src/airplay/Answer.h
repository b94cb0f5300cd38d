#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// The position report of a success answer to the progress request: two texts holding
// decimal numbers of seconds, handed on unconverted.
struct PlaybackReport
{
    QString duration;
    QString position;
};

// What the Apple TV said to one request, in the terms the rest of the system acts on. Made
// from the answer's bytes by classifyAnswer, the one place that reads answers, or standing for
// an answer that never came.
struct Answer
{
    enum class Kind
    {
        Success,     // status line "HTTP/1.1 200 …"
        Forbidden,   // 403: the Apple TV wants this sender paired
        Challenge,   // 401: the Apple TV wants a password (Digest)
        Refused,     // any other status
        Unreadable,  // not an HTTP response
        Closed,      // the connection closed before the answer came
        Unreachable, // the connection could not be opened at all (which is told on its own)
    };

    Kind kind = Kind::Closed;
    int status = 0;
    // The status line as it came, cut to a bounded length; empty for Closed and Unreadable.
    QByteArray statusLine;
    // "Content-Type" as it came (compared whole and with case by those who read it).
    QByteArray contentType;
    // The body, cut to its declared length; empty when the answer came incomplete.
    QByteArray body;
    // The nonce of a Challenge, when its WWW-Authenticate header carries one.
    QString nonce;
    // The position report of a Success whose body holds "duration" and "position".
    std::optional<PlaybackReport> report;

    bool isSuccess() const { return kind == Kind::Success; }
    // For messages to the user and the log: "404 Not Found", "no answer", ….
    QString describe() const;

    static Answer closed() { return {}; }
    static Answer unreachable()
    {
        Answer answer;
        answer.kind = Kind::Unreachable;
        return answer;
    }
};

// Reads one framed block from the Apple TV. The rules, in order (a status line may end with
// CR LF or LF alone):
// - Success is a status line of HTTP/1.1 (or RTSP/1.0, the answer to a session request) with
//   the status 200 (another protocol version is not success, whatever its status);
// - 403 is Forbidden and 401 is a Challenge, whose nonce is the `nonce` parameter of
//   WWW-Authenticate (a quoted string or a token), or else what follows the last "=" of the
//   answer less every CR, LF and double quote;
// - every other status is Refused; a block without a status line is Unreadable;
// - the body is the bytes after the header block, cut to "Content-Length" (a body shorter than
//   declared, or a negative length, leaves the answer without a body);
// - a success answer's body is a position report when its lines (ending in LF or CR LF), each
//   "key: value", hold both the keys "duration" and "position", in either order; other keys
//   are ignored.
Answer classifyAnswer(const QByteArray& block);

// What the sender of a request does with its answer.
using AnswerHandler = std::function<void(const Answer&)>;
