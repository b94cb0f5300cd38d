#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

// The real program, without a display, in whatever home the test has set up; its standard
// output and error come merged.
inline void startOrvanta(QProcess& orvanta, const QStringList& arguments,
                         const QString& workingDirectory = QString())
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    orvanta.setProcessEnvironment(environment);
    orvanta.setProcessChannelMode(QProcess::MergedChannels);
    orvanta.setWorkingDirectory(workingDirectory);
    orvanta.start(QStringLiteral(ORVANTA_BINARY), arguments);
}

// Reads the program's output until it holds the text the given number of times.
inline bool waitForOutput(QProcess& orvanta, QByteArray& output, const QByteArray& text, int times = 1)
{
    while (output.count(text) < times) {
        if (!orvanta.waitForReadyRead(20000)) {
            return false;
        }
        output += orvanta.readAll();
    }
    return true;
}

// What the running program prints once it takes the files of later runs, and for each file
// it adds.
inline const QByteArray listeningLine = "Taking the files of later runs at ";
inline const QByteArray addedLine = "] Add\n";
