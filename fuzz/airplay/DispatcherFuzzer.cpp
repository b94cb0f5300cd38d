// Arbitrary bytes from a peer, cut into arbitrary reads, through the response framer and the
// dispatcher (with the activity log behind it) to the request that awaits them: a pairing
// step that reads a property list, the password's authorized stop, the position request.
// Nothing a peer sends may crash the application or make it hold more than a bounded amount.
#include "airplay/PropertyList.h"
#include "airplay/ResponseDispatcher.h"
#include "airplay/ResponseFramer.h"
#include "crypto/RandomSource.h"
#include "diagnostics/ActivityLog.h"
#include "pairing/PairingSession.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

QTemporaryDir* logFolder = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    static QTemporaryDir folder;
    logFolder = &folder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    // The first byte chooses what awaits the answer, the second the size of the reads.
    const uint8_t awaiting = data[0] % 3;
    const size_t readSize = 1 + static_cast<size_t>(data[1]) * 64;
    data += 2;
    size -= 2;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    ActivityLog activityLog(logFolder->filePath(QStringLiteral("textfile.txt")));
    ResponseDispatcher dispatcher([&activityLog](const QString& text) { activityLog.addToLog(text); });
    AnswerHandler next;
    PairingSession pairing([&next](Request request) { next = std::move(request.answered); },
                           [&activityLog](const QString& text) { activityLog.addToLog(text); },
                           systemRandomSource());
    if (awaiting == 0) {
        pairing.setPassWord(QStringLiteral("1234"));
        pairing.PairPinStart();
    } else if (awaiting == 1) {
        pairing.setPassWord(QStringLiteral("secret"));
        pairing.challenged(QStringLiteral("nonce"));
        pairing.authorize(QStringLiteral("tv.local:7000"));
    } else {
        next = [](const Answer& answer) {
            if (answer.report) {
                answer.report->position.toDouble();
            }
        };
    }

    ResponseFramer framer;
    for (size_t at = 0; at < size && !framer.isBroken(); at += readSize) {
        framer.append(bytes.mid(static_cast<qsizetype>(at), static_cast<qsizetype>(readSize)));
        while (const auto block = framer.takeResponse()) {
            if (next) {
                dispatcher.dispatch(*block, std::exchange(next, AnswerHandler()));
            } else {
                dispatcher.dispatchUnsolicited(*block);
            }
        }
    }
    // The reader of property lists, also with room for the largest answer a connection takes.
    PropertyList::readDictionary(bytes, {}, nullptr);
    PropertyList::readDictionary(bytes, {ResponseFramer::maxBodyBytes, 100000, 64}, nullptr);
    return 0;
}
