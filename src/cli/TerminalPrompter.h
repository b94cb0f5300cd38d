#pragma once

#include "app/Prompter.h"

#include <QObject>

class Console;
class TerminalInput;

// The prompter of the command line: alerts are handed on (the play decides whether they end
// it); the PIN or the password is asked for on the terminal and read without echo, or from
// standard input when that is no terminal. There is no open dialog and no address question.
class TerminalPrompter : public QObject, public Prompter
{
    Q_OBJECT

public:
    TerminalPrompter(Console& console, TerminalInput& input, QObject* parent = nullptr);

    void showAlert(const QString& informativeText) override;
    void showError(const QString& description, const QString& failureReason,
                   const QString& underlyingError) override;
    void runEntryPanel(URLPanel& panel) override;
    QString runOpenDialog(const OpenDialogSettings& settings) override;
    QString askDeviceAddress() override;
    QString askMediaServerPort(quint16 current) override;

    bool isAsking() const { return m_asking; }

signals:
    void alerted(const QString& text);
    // The question for the PIN or password got no answer (end of input, or quit).
    void cancelled();

private:
    Console& m_console;
    TerminalInput& m_input;
    bool m_asking = false;
};
