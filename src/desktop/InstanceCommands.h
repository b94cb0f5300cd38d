#pragma once

#include <QJsonObject>
#include <QString>

class AppDelegate;

// The commands that `orvanta-cli` sends over the single-instance socket, carried out on the
// controller as the window's buttons would: "status", "pause", "resume", "stop" and
// "seek" (with "seconds"). Each answer carries "ok"; a refusal an "error" word
// ("nothing-playing", "cannot-seek", "out-of-range", "unreadable") and a message.
class InstanceCommands
{
public:
    explicit InstanceCommands(AppDelegate& controller) : m_controller(controller) {}

    // The answer; an empty object for a command this does not know.
    QJsonObject carryOut(const QString& command, const QJsonObject& request);

private:
    QJsonObject status();
    QJsonObject pause();
    QJsonObject resume();
    QJsonObject stop();
    QJsonObject seek(const QJsonObject& request);

    AppDelegate& m_controller;
};
