#include "airplay/URLPanel.h"

namespace {

constexpr qsizetype shortestReturnSubmission = 11;

// Overwrites the text's characters before letting it go: it held a PIN or a password.
void wipe(QString& text)
{
    std::fill(text.begin(), text.end(), QChar());
    text.clear();
}

} // namespace

URLPanel::URLPanel(QObject* parent) : QObject(parent) {}

void URLPanel::onOpenUrl()
{
    QString text = urlField;
    wipe(urlField);
    if (rollbackDelegate && !text.isEmpty()) {
        rollbackDelegate->openUrl(text);
    }
    wipe(text);
    emit modalRunEnded(1);
}

void URLPanel::onCancel()
{
    wipe(urlField);
    if (rollbackDelegate) {
        rollbackDelegate->setIsPassOpened(false);
    }
    emit modalRunEnded(0);
}

void URLPanel::controlTextDidEndEditing(bool endedWithReturn)
{
    if (endedWithReturn && urlField.size() >= shortestReturnSubmission) {
        onOpenUrl();
    }
}
