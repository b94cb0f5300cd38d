#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>
#include <termios.h>

class QEventLoop;
class QSocketNotifier;

// Standard input, read through the event loop so that nothing else stops while the user
// types: a line for a question (not echoed on a terminal, for a PIN or a password), or
// single keys while an item plays. When standard input is no terminal (a script, a test) the
// same bytes come from it. Nothing is read while neither is wanted. The terminal's settings
// are restored when this ends.
class TerminalInput : public QObject
{
    Q_OBJECT

public:
    enum class Key
    {
        PauseResume,
        SeekBack,
        SeekForward,
        Next,
        Previous,
        Quit,
    };

    static constexpr qsizetype longestLine = 1024;

    explicit TerminalInput(QObject* parent = nullptr);
    ~TerminalInput() override;

    bool isTerminal() const { return m_isTerminal; }

    // Reads one line (without its end), not echoed on a terminal. None at the end of input,
    // for a line longer than longestLine, or when the application quits meanwhile.
    std::optional<QString> readHiddenLine();

    // From now on, each key pressed comes as keyPressed() (space: pause or resume; left and
    // right arrow, or b and f: seek; n, p: next, previous; q: quit).
    void startKeys();

signals:
    void keyPressed(TerminalInput::Key key);

private:
    enum class Mode
    {
        Idle,
        HiddenLine,
        Keys,
    };

    void setMode(Mode mode);
    void onReadable();
    void dispatchKeys();

    bool m_isTerminal = false;
    termios m_original{};
    Mode m_mode = Mode::Idle;
    bool m_keysStarted = false;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_buffer;
    bool m_ended = false;
    QEventLoop* m_lineLoop = nullptr;
};
