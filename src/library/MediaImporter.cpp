#include "library/MediaImporter.h"

#include "diagnostics/SystemLog.h"

#include <QMutexLocker>

#include <optional>
#include <utility>

namespace {

// The most files one add step takes: it gives the window back its event loop after them, so
// that it stays responsive while thousands of files come in.
constexpr int filesPerAddStep = 100;

} // namespace

struct MediaImporter::PendingFile
{
    QString path;
    std::optional<MediaFile> read;
};

MediaImporter::MediaImporter(AddFiles addFiles, QObject* parent)
    : QObject(parent), m_addFiles(std::move(addFiles))
{
}

MediaImporter::~MediaImporter()
{
    m_readers.clear();
    m_readers.waitForDone();
}

void MediaImporter::import(const QStringList& paths)
{
    if (paths.isEmpty()) {
        return;
    }
    const bool starting = m_total == 0;
    m_total += static_cast<int>(paths.size());
    for (const QString& path : paths) {
        auto pending = std::make_shared<PendingFile>();
        pending->path = path;
        m_pending.push_back(pending);
        m_readers.start([this, pending] {
            MediaFile read = MediaFile::read(pending->path);
            {
                const QMutexLocker lock(&m_mutex);
                pending->read = std::move(read);
            }
            postAddStep();
        });
    }
    if (starting) {
        emit started(m_total);
    } else {
        emit progressed(m_done, m_total);
    }
}

void MediaImporter::postAddStep()
{
    if (!m_addStepPosted.exchange(true)) {
        QMetaObject::invokeMethod(this, &MediaImporter::addReadFiles, Qt::QueuedConnection);
    }
}

void MediaImporter::addReadFiles()
{
    m_addStepPosted = false;
    // An add step that runs an event loop of its own (an alert) may bring us here again;
    // the step already running carries on in order.
    if (m_adding) {
        return;
    }
    m_adding = true;
    QList<MediaFile> through;
    {
        const QMutexLocker lock(&m_mutex);
        while (!m_pending.empty() && m_pending.front()->read && through.size() < filesPerAddStep) {
            through.append(std::move(*m_pending.front()->read));
            m_pending.pop_front();
        }
    }

    QList<MediaFile> taken;
    for (const MediaFile& file : std::as_const(through)) {
        if (file.isAccepted()) {
            taken.append(file);
        } else {
            systemLog(QStringLiteral("%1 is not added to the playlist: %2").arg(file.path, file.refusal));
            systemLog(QStringLiteral("Not to Add"));
        }
    }
    const QStringList notAdded = taken.isEmpty() ? QStringList() : m_addFiles(taken);
    qsizetype next = 0;
    for (const MediaFile& file : std::as_const(through)) {
        const QString why = file.isAccepted() ? notAdded.value(next++) : file.refusal;
        if (!why.isEmpty()) {
            m_errors << QStringLiteral("%1: %2").arg(file.path, why);
        }
    }
    m_done += static_cast<int>(through.size());
    m_adding = false;
    bool nextIsRead = false;
    {
        const QMutexLocker lock(&m_mutex);
        nextIsRead = !m_pending.empty() && m_pending.front()->read;
    }

    if (!through.isEmpty() && !m_pending.empty()) {
        emit progressed(m_done, m_total);
    }
    if (nextIsRead) {
        postAddStep();
    }
    if (m_pending.empty() && m_total > 0) {
        const int total = std::exchange(m_total, 0);
        m_done = 0;
        const QStringList errors = std::exchange(m_errors, {});
        emit progressed(total, total);
        emit finished(errors);
    }
}
