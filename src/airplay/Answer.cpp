#include "airplay/Answer.h"

#include "airplay/HttpResponse.h"

#include <QRegularExpression>

namespace {

constexpr qsizetype maxStatusLine = 256;

// The nonce of a Digest challenge: the nonce parameter of WWW-Authenticate, a quoted string
// or a token.
std::optional<QString> challengeNonce(const HttpResponse& response)
{
    const auto challenge = response.header("WWW-Authenticate");
    if (!challenge) {
        return std::nullopt;
    }
    static const QRegularExpression nonceParameter(
        QStringLiteral(R"re((?:^|[\s,])nonce\s*=\s*(?:"((?:[^"\\]|\\.)*)"|([^\s,]+)))re"),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = nonceParameter.match(QString::fromUtf8(*challenge));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    if (match.capturedStart(1) >= 0) {
        static const QRegularExpression escape(QStringLiteral(R"re(\\(.))re"));
        return match.captured(1).replace(escape, QStringLiteral("\\1"));
    }
    return match.captured(2);
}

// What remains of the text after its last "=", less every CR, LF and double quote: the nonce
// when it is the last parameter of the answer and holds no "=" itself.
QString nonceAfterLastEquals(const QByteArray& block)
{
    QString nonce = QString::fromUtf8(block.mid(block.lastIndexOf('=') + 1));
    nonce.remove(QLatin1Char('\r')).remove(QLatin1Char('\n')).remove(QLatin1Char('"'));
    return nonce;
}

std::optional<PlaybackReport> positionReport(const QByteArray& body)
{
    std::optional<QString> duration;
    std::optional<QString> position;
    for (QByteArray line : body.split('\n')) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        const qsizetype colon = line.indexOf(':');
        if (colon < 0) {
            continue;
        }
        const QByteArray key = line.left(colon).trimmed();
        const QString value = QString::fromUtf8(line.mid(colon + 1).trimmed());
        if (key == "duration") {
            duration = value;
        } else if (key == "position") {
            position = value;
        }
    }
    if (!duration || !position) {
        return std::nullopt;
    }
    return PlaybackReport{*duration, *position};
}

} // namespace

QString Answer::describe() const
{
    switch (kind) {
    case Kind::Closed:
        return QStringLiteral("no answer: the connection closed");
    case Kind::Unreachable:
        return QStringLiteral("no answer: the Apple TV cannot be reached");
    case Kind::Unreadable:
        return QStringLiteral("an answer that is not HTTP");
    default:
        break;
    }
    const qsizetype space = statusLine.indexOf(' ');
    return QString::fromUtf8(space < 0 ? statusLine : statusLine.mid(space + 1)).trimmed();
}

Answer classifyAnswer(const QByteArray& block)
{
    Answer answer;
    // Some receivers end the status line with LF alone.
    const qsizetype lineEnd = block.indexOf('\n');
    QByteArray firstLine = block.left(lineEnd < 0 ? maxStatusLine : std::min(lineEnd, maxStatusLine));
    if (firstLine.endsWith('\r')) {
        firstLine.chop(1);
    }
    const QList<QByteArray> parts = firstLine.split(' ');
    bool numeric = false;
    const int status = parts.size() >= 2 ? parts[1].toInt(&numeric) : 0;
    if ((!firstLine.startsWith("HTTP/") && !firstLine.startsWith("RTSP/")) || !numeric || status < 100 ||
        status > 999) {
        answer.kind = Answer::Kind::Unreadable;
        return answer;
    }
    answer.status = status;
    answer.statusLine = firstLine;

    const HttpResponse response = HttpResponse::parse(block);
    answer.contentType = response.header("Content-Type").value_or(QByteArray());
    if (response.isHeaderComplete() && !response.isIncomplete()) {
        answer.body = response.body();
    }

    if (status == 200 && (parts[0] == "HTTP/1.1" || parts[0] == "RTSP/1.0")) {
        answer.kind = Answer::Kind::Success;
        answer.report = positionReport(answer.body);
    } else if (status == 403) {
        answer.kind = Answer::Kind::Forbidden;
    } else if (status == 401) {
        answer.kind = Answer::Kind::Challenge;
        answer.nonce = challengeNonce(response).value_or(nonceAfterLastEquals(block));
    } else {
        answer.kind = Answer::Kind::Refused;
    }
    return answer;
}
