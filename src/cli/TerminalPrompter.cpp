#include "cli/TerminalPrompter.h"

#include "airplay/URLPanel.h"
#include "cli/Console.h"
#include "cli/TerminalInput.h"

TerminalPrompter::TerminalPrompter(Console& console, TerminalInput& input, QObject* parent)
    : QObject(parent), m_console(console), m_input(input)
{
}

void TerminalPrompter::showAlert(const QString& informativeText)
{
    emit alerted(informativeText);
}

void TerminalPrompter::showError(const QString& description, const QString& failureReason,
                                 const QString& underlyingError)
{
    QString text = description;
    if (!failureReason.isEmpty()) {
        text += QStringLiteral(": ") + failureReason;
    }
    if (!underlyingError.isEmpty()) {
        text += QStringLiteral(" (%1)").arg(underlyingError);
    }
    emit alerted(text);
}

// An empty answer asks again; the end of input cancels.
void TerminalPrompter::runEntryPanel(URLPanel& panel)
{
    QString question;
    switch (panel.purpose) {
    case URLPanel::Purpose::Pin:
        question = QStringLiteral("PIN shown on the Apple TV: ");
        break;
    case URLPanel::Purpose::Password:
        question = QStringLiteral("Password of the Apple TV: ");
        break;
    case URLPanel::Purpose::PinOrPassword:
        question = QStringLiteral("PIN or password of the Apple TV: ");
        break;
    }
    m_asking = true;
    std::optional<QString> answer;
    do {
        m_console.ask(question);
        answer = m_input.readHiddenLine();
    } while (answer && answer->isEmpty());
    m_asking = false;
    if (!answer) {
        panel.onCancel();
        emit cancelled();
        return;
    }
    panel.urlField = *answer;
    answer->fill(QLatin1Char('\0'));
    panel.onOpenUrl();
}

QString TerminalPrompter::runOpenDialog(const OpenDialogSettings&)
{
    return {};
}

QString TerminalPrompter::askMediaServerPort(quint16)
{
    return {};
}

QString TerminalPrompter::askDeviceAddress()
{
    return {};
}
