#include "airplay/ResponseFramer.h"

#include "airplay/HttpResponse.h"

#include <algorithm>
#include <iterator>

namespace {

// Answers to HTTP requests, and to the RTSP requests of a session on the same connection.
const QByteArray statusLineStarts[] = {QByteArrayLiteral("HTTP/"), QByteArrayLiteral("RTSP/")};
constexpr qsizetype statusLineStartSize = 5;

bool startsWithStatusLine(const QByteArray& bytes)
{
    return std::any_of(std::begin(statusLineStarts), std::end(statusLineStarts),
                       [&](const QByteArray& start) { return bytes.startsWith(start); });
}

// Whether `bytes` could still grow into the start of a status line.
bool isPartialStatusLineStart(const QByteArray& bytes)
{
    return std::any_of(std::begin(statusLineStarts), std::end(statusLineStarts),
                       [&](const QByteArray& start) { return start.startsWith(bytes); });
}

// Where the next status line starts in `bytes`, from `from` on; -1 when none does.
qsizetype nextStatusLine(const QByteArray& bytes, qsizetype from)
{
    qsizetype next = -1;
    for (const QByteArray& start : statusLineStarts) {
        const qsizetype at = bytes.indexOf(start, from);
        if (at >= 0 && (next < 0 || at < next)) {
            next = at;
        }
    }
    return next;
}

// Length of the longest end of `bytes` that could be the start of a status line.
qsizetype partialStatusLineStart(const QByteArray& bytes)
{
    for (qsizetype length = std::min(bytes.size(), statusLineStartSize - 1); length > 0; --length) {
        if (isPartialStatusLineStart(bytes.right(length))) {
            return length;
        }
    }
    return 0;
}

} // namespace

void ResponseFramer::append(const QByteArray& bytes)
{
    if (!m_broken) {
        m_buffer.append(bytes);
    }
}

std::optional<QByteArray> ResponseFramer::takeResponse()
{
    if (m_broken || m_buffer.isEmpty()) {
        return std::nullopt;
    }
    if (!startsWithStatusLine(m_buffer)) {
        return takeUnframed();
    }

    const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n", std::max<qsizetype>(0, m_searched - 3));
    if (headerEnd < 0) {
        m_searched = m_buffer.size();
        if (m_buffer.size() > maxHeaderBytes) {
            return breakStream();
        }
        return std::nullopt;
    }
    const qint64 length = HttpResponse::parse(m_buffer.left(headerEnd + 4)).declaredLength();
    if (length < 0 || length > maxBodyBytes) {
        return breakStream();
    }
    const qsizetype total = headerEnd + 4 + static_cast<qsizetype>(length);
    if (m_buffer.size() < total) {
        return std::nullopt;
    }
    QByteArray response = m_buffer.left(total);
    m_buffer.remove(0, total);
    m_searched = 0;
    return response;
}

std::optional<QByteArray> ResponseFramer::takeUnframed()
{
    if (isPartialStatusLineStart(m_buffer)) {
        return std::nullopt;
    }
    qsizetype end = nextStatusLine(m_buffer, 1);
    if (end < 0) {
        end = m_buffer.size() - partialStatusLineStart(m_buffer);
    }
    m_unframed += end;
    if (m_unframed > maxUnframedBytes) {
        return breakStream();
    }
    QByteArray unframed = m_buffer.left(end);
    m_buffer.remove(0, end);
    m_searched = 0;
    return unframed;
}

std::optional<QByteArray> ResponseFramer::breakStream()
{
    m_broken = true;
    QByteArray rest;
    rest.swap(m_buffer);
    return rest;
}
