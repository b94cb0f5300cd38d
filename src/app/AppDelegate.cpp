#include "app/AppDelegate.h"

#include "airplay/ClientManager.h"
#include "airplay/ServicePublisher.h"
#include "app/Controls.h"
#include "app/HomeKitPairingFlow.h"
#include "app/Prompter.h"
#include "app/RemoteControlSession.h"
#include "crypto/RandomSource.h"
#include "diagnostics/ActivityLog.h"
#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/SystemLog.h"
#include "pairing/DesktopPairingMemory.h"
#include "pairing/PairingMemory.h"
#include "pairing/PairingSession.h"
#include "server/MediaServer.h"
#include "server/PublishedFiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QStandardPaths>
#include <QUrl>

namespace {

QString documentsDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

} // namespace

AppDelegate::AppDelegate(Controls& controls, Prompter& prompter, ClientManager& clientManager,
                         Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_controls(controls), m_prompter(prompter), m_clientManager(clientManager),
      m_scheduler(scheduler),
      m_activityLog(std::make_shared<ActivityLog>(documentsDirectory() + QStringLiteral("/textfile.txt"))),
      m_playback(clientManager, scheduler, *m_activityLog,
                 [this](qint64 index, PlaybackSession::Composed done) {
                     composePlayRequest(index, std::move(done));
                 }),
      m_pairingMemory(openDesktopPairingMemory(systemRandomSource())), m_pairing(makePairingSession()),
      m_publishedFiles(std::make_shared<PublishedFiles>())
{
    m_urlPanel.rollbackDelegate = this;
    m_publishing.setMaxThreadCount(1);
    connect(&m_playback, &PlaybackSession::changed, this, &AppDelegate::applyPlaybackLook);
    // A stream made on the fly lives while its item is under way.
    connect(&m_playback, &PlaybackSession::changed, this, [this] {
        const auto phase = m_playback.phase();
        if (m_stream &&
            (phase == PlaybackSession::Phase::Idle || phase == PlaybackSession::Phase::Finished)) {
            replaceStream(nullptr, QString());
        }
    });
    connect(&m_playback, &PlaybackSession::failed, this, &AppDelegate::showAlert);
    connect(&m_playback, &PlaybackSession::authorizationNeeded, this, &AppDelegate::onAuthorizationAnswer);
    connect(&m_playback, &PlaybackSession::playAccepted, this, &AppDelegate::watchTheFetch);
    connect(&m_clientManager.connection(), &ControlConnection::opening, this,
            &AppDelegate::onConnectionOpening);
    // An Apple TV verifies every connection: one paired before is verified again first; one
    // that pairs in the HomeKit style pairs (or verifies) and starts its session first.
    m_clientManager.connection().setOpening([this](std::function<void()> done) {
        if (m_pairingPath == PairingPath::Legacy) {
            m_pairing->reverify(std::move(done));
        } else {
            openHomeKitConnection(std::move(done));
        }
    });
}

AppDelegate::~AppDelegate()
{
    endHomeKitConnection();
    replaceStream(nullptr, QString());
    m_clientManager.connection().setOpening({});
    m_clientManager.connection().setChallengeAnswerer(nullptr);
}

void AppDelegate::applicationDidFinishLaunching()
{
    m_userDefaults.registerDefaults({{QStringLiteral("NSApplicationCrashOnExceptions"), true}});

    m_controls.authBox.setHidden(true);
    m_controls.authView.setHidden(true);
    m_controls.btnPlay.setImage(QStringLiteral("stopBtn"));

    m_arrPlayList.clear();
    applyPlaybackLook();

    m_controls.applyWindowAppearance();
    m_controls.showWindowCentred();

    getSongsList();
    applyListLayout();

    m_popoverButtonIsPressed = false;

    addConsoleLogger();

    connect(&m_clientManager, &ClientManager::test, this, &AppDelegate::startLocalServer,
            Qt::UniqueConnection);

    restoreBookmarkAccess();

    m_controls.startBox.setHidden(true);
    m_controls.startView.setHidden(true);

    systemLog(QStringLiteral("Orvanta %1 started with %2 item(s) in the playlist")
                  .arg(QCoreApplication::applicationVersion())
                  .arg(m_arrPlayList.size()));
}

void AppDelegate::QuitApp()
{
    QCoreApplication::quit();
}

void AppDelegate::setArrPlayList(QList<Playlist> list)
{
    m_arrPlayList = std::move(list);
    applyPlaybackLook();
}

void AppDelegate::applyListLayout()
{
    const bool hasItems = !m_arrPlayList.isEmpty();
    m_controls.scrollMusic.setHidden(!hasItems);
    m_controls.playListTable.setHidden(!hasItems);
    m_controls.imgSmallIcon.setHidden(!hasItems);
    m_controls.imgBigIcon.setHidden(hasItems);
    m_controls.imgDropView.setHidden(hasItems);
}

// Linux has no security-scoped bookmarks: each entry holds a file's URL, and restoring it
// means checking that the file can still be read.
void AppDelegate::restoreBookmarkAccess()
{
    const QString key = QStringLiteral("BookmarkAccess");
    if (!m_userDefaults.contains(key)) {
        return;
    }
    const QVariantList bookmarks = m_userDefaults.value(key).toList();
    for (const QVariant& bookmark : bookmarks) {
        const QByteArray entry = bookmark.toByteArray();
        if (entry.isEmpty()) {
            continue;
        }
        QFile file(QUrl::fromEncoded(entry).toLocalFile());
        const bool accessible = file.open(QIODevice::ReadOnly);
        systemLog(QString::number(accessible ? 1 : 0));
    }
}

void AppDelegate::togglePopover()
{
    m_controls.popover.setHidden(m_popoverButtonIsPressed);
    m_popoverButtonIsPressed = !m_popoverButtonIsPressed;
}

void AppDelegate::addToLog(const QString& text)
{
    m_activityLog->addToLog(text);
}

void AppDelegate::showAlert(const QString& informativeText)
{
    const auto hold = m_clientManager.holdConnection();
    m_prompter.showAlert(informativeText);
}

void AppDelegate::connectionFailed(const QString& device, const QString& reason)
{
    m_playback.cancelStart();
    showAlert(QStringLiteral(
                  "Orvanta cannot reach the Apple TV \u201c%1\u201d: %2. Choose it again from the device "
                  "menu when it is back.")
                  .arg(device, reason));
}
