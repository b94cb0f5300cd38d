#include "cli/TerminalInput.h"

#include <QEventLoop>
#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

namespace {

constexpr qsizetype largestBuffer = 4096;

} // namespace

TerminalInput::TerminalInput(QObject* parent)
    : QObject(parent), m_isTerminal(isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &m_original) == 0)
{
    m_notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this);
    m_notifier->setEnabled(false);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminalInput::onReadable);
}

TerminalInput::~TerminalInput()
{
    setMode(Mode::Idle);
}

// The terminal as each mode needs it: lines edited as usual but not shown, or each key at once
// and not shown. Ctrl-C still interrupts.
void TerminalInput::setMode(Mode mode)
{
    m_mode = mode;
    m_notifier->setEnabled(mode != Mode::Idle && !m_ended);
    if (!m_isTerminal) {
        return;
    }
    termios settings = m_original;
    if (mode == Mode::HiddenLine) {
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        settings.c_lflag |= ECHONL;
    } else if (mode == Mode::Keys) {
        settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &settings);
}

std::optional<QString> TerminalInput::readHiddenLine()
{
    const Mode before = m_mode;
    setMode(Mode::HiddenLine);
    QEventLoop loop;
    m_lineLoop = &loop;
    if (!m_buffer.contains('\n') && !m_ended && m_buffer.size() <= longestLine) {
        // Ends when a line is complete, at the end of input, or when the application quits.
        loop.exec();
    }
    m_lineLoop = nullptr;
    std::optional<QString> line;
    const qsizetype end = m_buffer.indexOf('\n');
    if (end >= 0 && end <= longestLine) {
        QByteArray bytes = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (bytes.endsWith('\r')) {
            bytes.chop(1);
        }
        line = QString::fromLocal8Bit(bytes);
        bytes.fill('\0');
    } else if (end > longestLine || m_buffer.size() > longestLine) {
        m_buffer.fill('\0');
        m_buffer.clear();
    }
    setMode(m_keysStarted ? Mode::Keys : before);
    return line;
}

void TerminalInput::startKeys()
{
    m_keysStarted = true;
    if (m_mode != Mode::HiddenLine) {
        setMode(Mode::Keys);
        dispatchKeys();
    }
}

void TerminalInput::onReadable()
{
    char bytes[512];
    const ssize_t count = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    if (count <= 0) {
        m_ended = true;
        m_notifier->setEnabled(false);
    } else if (m_buffer.size() + count <= largestBuffer) {
        m_buffer.append(bytes, count);
    }
    if (m_mode == Mode::HiddenLine) {
        if (m_lineLoop && (m_buffer.contains('\n') || m_ended || m_buffer.size() > longestLine)) {
            m_lineLoop->quit();
        }
    } else if (m_mode == Mode::Keys) {
        dispatchKeys();
    }
}

void TerminalInput::dispatchKeys()
{
    while (!m_buffer.isEmpty() && m_mode == Mode::Keys) {
        // The arrows come as ESC [ C and ESC [ D; an escape sequence cut short waits for the
        // rest.
        if (m_buffer.startsWith('\033')) {
            if (m_buffer.size() < 3 && !m_ended) {
                return;
            }
            const char final = m_buffer.size() >= 3 && m_buffer.at(1) == '[' ? m_buffer.at(2) : '\0';
            m_buffer.remove(0, std::min<qsizetype>(3, m_buffer.size()));
            if (final == 'C') {
                emit keyPressed(Key::SeekForward);
            } else if (final == 'D') {
                emit keyPressed(Key::SeekBack);
            }
            continue;
        }
        const char key = m_buffer.at(0);
        m_buffer.remove(0, 1);
        switch (key) {
        case ' ':
            emit keyPressed(Key::PauseResume);
            break;
        case 'b':
            emit keyPressed(Key::SeekBack);
            break;
        case 'f':
            emit keyPressed(Key::SeekForward);
            break;
        case 'n':
            emit keyPressed(Key::Next);
            break;
        case 'p':
            emit keyPressed(Key::Previous);
            break;
        case 'q':
            emit keyPressed(Key::Quit);
            break;
        default:
            break;
        }
    }
}
