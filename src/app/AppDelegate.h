#pragma once

#include "airplay/ClientManagerDelegate.h"
#include "airplay/HttpRequestMessage.h"
#include "airplay/ModernRequests.h"
#include "airplay/PairingPath.h"
#include "airplay/Scheduler.h"
#include "airplay/URLPanel.h"
#include "app/PlayCellConfiguration.h"
#include "app/PlaybackSession.h"
#include "library/MediaImporter.h"
#include "library/Playlist.h"
#include "library/PlaylistStore.h"
#include "library/UserDefaults.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class ActivityLog;
class ClientManager;
class HlsStream;
class HomeKitPairingFlow;
class RemoteControlSession;
class MediaServer;
class PairingMemory;
class PairingSession;
class PublishedFiles;
class ServicePublisher;
class Controls;
class Prompter;
struct Answer;

// The application controller: the start-up sequence and the operations the window and the
// rest of the system call, over the parts that own the state of a run — the playlist and its
// store, the playback (PlaybackSession), the proof of this sender to the Apple TV
// (PairingSession), the AirPlay client (ClientManager) and the media server. It drives the
// window through `Controls`, whose look it makes from that state, and asks the user through
// `Prompter`; it never touches a widget and never reads the window to decide anything.
class AppDelegate : public QObject, public ClientManagerDelegate, public URLPanelDelegate
{
    Q_OBJECT

public:
    AppDelegate(Controls& controls, Prompter& prompter, ClientManager& clientManager,
                Scheduler& scheduler = Scheduler::system(), QObject* parent = nullptr);
    ~AppDelegate() override;

    // Start-up and quitting.
    void applicationDidFinishLaunching();
    void QuitApp();

    // The state of a run, as the rest of the system reads it.
    const QList<Playlist>& arrPlayList() const { return m_arrPlayList; }
    void setArrPlayList(QList<Playlist> list);
    qint64 currentlyPlayingSongID() const { return m_playback.currentlyPlayingSongID(); }
    void setCurrentlyPlayingSongID(qint64 index) { m_playback.setCurrentlyPlayingSongID(index); }
    bool isPlayFinished() const { return m_playback.isPlayFinished(); }
    // The command whose answer was last awaited ("PlayCommand", "AuthCommand"), for the log.
    QString commandType() const { return m_commandType; }
    bool isAuthorized() const;
    void setIsAuthorized(bool authorized);
    QString host() const;
    void setHost(const QString& host);
    qint64 port() const;
    void setPort(qint64 port);
    QString nounce() const;
    quint64 failTimeCount() const;
    bool isPassOpened() const;
    void setIsPassOpened(bool opened) override;
    bool popoverButtonIsPressed() const { return m_popoverButtonIsPressed; }

    // The parts.
    ClientManager& clientManager() const { return m_clientManager; }
    Controls& controls() const { return m_controls; }
    PlaybackSession& playback() { return m_playback; }
    PairingSession& pairing() { return *m_pairing; }
    URLPanel& urlPanel() { return m_urlPanel; }
    UserDefaults& userDefaults() { return m_userDefaults; }

    // The local media server; answers the "Test" signal of the client manager with a new
    // server on a port the system chooses, which serves the files of the playlist.
    void startLocalServer();
    // The address of this machine that media URLs carry: the one the Apple TV reaches us on.
    QString getIPAddress() const;
    // The media server's listening port; 0 while none runs.
    quint16 mediaServerPort() const;
    // Where the media server serves this item, token first.
    QString mediaUrlPath(const Playlist& item) const;

    // Playback: choosing a row, starting an item, the player's controls, stepping, and
    // following the position.
    bool tableViewShouldSelectRow(qint64 row);
    void StartPlayingMusic(qint64 index);
    void stop();
    void play();
    void pause();
    void Next();
    void PlayNext();
    void Previous();
    void setPrevNextUI();
    void GetPlayBackProcess();
    void updateSongProgress(const QString& duration, const QString& location);
    void seekPlayer();
    static QString timeFormatted(qint32 totalSeconds);

    // The structured request path: builds a request, adds the device identifier, logs and
    // sends it.
    void post(const QString& resource, const QByteArray& body, const HeaderFields& headers);
    void prepareRequest(const QString& method, const QString& resource, const QByteArray& body,
                        const HeaderFields& headers);
    void sendRequest(const HttpRequestMessage& message);

    // Password authorization and the entry panel.
    void authorize(const QString& nonce, const QString& password);
    void openPinEnter();
    void openUrl(const QString& text) override;

    // Pairing.
    // How this sender proves itself to the Apple TV of the connection (from its TXT record).
    PairingPath pairingPath() const { return m_pairingPath; }
    void PairPinStart();
    // Whether a pairing is remembered for the chosen Apple TV.
    bool isPairingRemembered() const;
    // The menu item "Forget this Apple TV": forgets the chosen Apple TV's pairing, here and in
    // storage, and what its connection proved; the next play asks for a PIN again.
    void forgetThisAppleTv();
    QString randomStringWithLength(int n) const;

    // The playlist store and media import.
    QString applicationDocumentsDirectory() const;
    PlaylistStore* playlistStore();
    void getSongsList();
    // Plays from these items in place of the saved playlist, without writing them to the
    // store (a front end that plays only the files it was given); the media server serves
    // them.
    void useUnsavedPlaylist(QList<Playlist> items);
    bool addToPlayList(const QString& name, const QString& album, const QString& artist, const QString& path,
                       const QString& time);
    void deleteFromPlaylist(qint64 tag);
    void saveAction();
    void saveBookmarkData(const QUrl& url);
    void openLocalMedia(const QString& text);
    bool applicationOpenFile(const QString& name);
    void importMediaFiles(const QStringList& paths);
    MediaImporter& mediaImporter();
    void onOpenMediaFile();
    void onOpenURL();

    // The window.
    void togglePopover();

    // The playlist view.
    qint64 numberOfRowsInTableView() const;
    PlayCellConfiguration tableViewViewForRow(qint64 row) const;

    // Diagnostics and alerts.
    void addToLog(const QString& text) override;
    void showAlert(const QString& informativeText);
    void connectionFailed(const QString& device, const QString& reason) override;

    // Discovery and the device menu.
    DeviceMenu* airplayDevices() override;
    void setAirplayDevices(const DeviceMenu& menu) override;
    // Tells the user that this Apple TV admits only people sharing its home, and how to change it.
    void accessLimitedToHome(const ServiceRecord& device) override;
    // The Apple TV used last ("LastAppleTV" in the user defaults) is connected at start when found.
    QString lastDevice() const override;
    void deviceChosen(const ServiceRecord& device) override;
    // The device button's action: pops up the device menu (the placeholder while no Apple TV
    // has been found), with what else the button offers.
    void openAirplayMenu();
    // The menu item "Connect to address…": asks for an address and connects to it.
    void connectToAddress();
    // Connects to the Apple TV at this "host:port"; a text that is no address is refused
    // with an alert that says why.
    void connectToDeviceAddress(const QString& text);
    // The menu item "Media server port…": asks for the port the media server listens on, so
    // that one firewall rule lasts; an empty answer lets the system choose each time.
    void chooseMediaServerPort();

signals:
    // Discovery and the device menu: the window pops this menu up at the device button.
    void popUpDeviceMenu(const DeviceMenu& menu);

private:
    void restoreBookmarkAccess();
    void applyListLayout();
    void applyPlaybackLook();
    void publishPlaylist();
    bool canStartAnother();
    void step(qint64 index, bool sendStop);
    void composePlayRequest(qint64 index, PlaybackSession::Composed done);
    // The stream now served for the item that plays (withdrawing the one before); none to
    // serve none.
    void replaceStream(std::shared_ptr<HlsStream> stream, const QString& prefix);
    void setConversionNote(const QString& path, const QString& note);
    void onConnectionOpening();
    void watchTheFetch(quint64 attempt);
    void onAuthorizationAnswer(const Answer& answer);
    void onPairingRefused(const QString& message);
    std::unique_ptr<PairingSession> makePairingSession();
    void useRememberedIdentity();
    void rememberPinPairing();
    // HomeKit-style pairing and the remote-control session, as the opening of a connection.
    void openHomeKitConnection(std::function<void()> done);
    void onHomeKitVerified(std::function<void()> done);
    void onHomeKitFailed(const QString& message);
    void askHomeKitPin();
    void endHomeKitConnection();

    Controls& m_controls;
    Prompter& m_prompter;
    ClientManager& m_clientManager;
    Scheduler& m_scheduler;
    // Shared with the worker that composes the play request.
    std::shared_ptr<ActivityLog> m_activityLog;
    UserDefaults m_userDefaults;
    URLPanel m_urlPanel;

    QList<Playlist> m_arrPlayList;
    PlaybackSession m_playback;
    // What is kept of pairings between runs.
    std::unique_ptr<PairingMemory> m_pairingMemory;
    std::unique_ptr<PairingSession> m_pairing;
    // The Apple TV the pairing session belongs to.
    QString m_pairingDevice;
    // The path of the Apple TV connected now, and what the HomeKit-style path runs on its
    // connection.
    PairingPath m_pairingPath = PairingPath::Legacy;
    ModernRequests m_modernRequests;
    std::unique_ptr<HomeKitPairingFlow> m_homeKit;
    std::unique_ptr<RemoteControlSession> m_remoteSession;
    // The Apple TVs (by device key) that refused transient pairing in this run.
    QSet<QString> m_noTransientPairing;
    // Which request for the PIN the panel answers.
    quint64 m_homeKitPinAsks = 0;
    // A click may lead to one PIN start request, no more.
    bool m_pinStartAllowed = false;
    QString m_commandType;
    bool m_popoverButtonIsPressed = false;
    // The item whose row the table shows marked.
    qint64 m_shownIndex = -1;

    // The local media server and what it publishes.
    std::shared_ptr<PublishedFiles> m_publishedFiles;
    std::unique_ptr<MediaServer> m_httpServer;
    // The Apple TV the media server serves, and the address it listens on.
    QString m_servedDevice;
    QString m_servedAddress;
    // How many connections had reached the media server when the last play request went out.
    std::uint64_t m_connectionsBeforePlay = 0;
    std::unique_ptr<ServicePublisher> m_servicePublisher;
    // Publications of the playlist, one after the other.
    QThreadPool m_publishing;
    // The item served as HLS made on the fly, and where.
    std::shared_ptr<HlsStream> m_stream;
    QString m_streamPrefix;
    quint64 m_streamsMade = 0;
    // What was changed of each item converted for the Apple TV, by path, for its row.
    QHash<QString, QString> m_conversionNotes;

    // The playlist store and media import.
    std::unique_ptr<PlaylistStore> m_playlistStore;
    // The failure to open the store that the user was last told of; empty once it opens.
    QString m_shownStoreFailure;
    std::unique_ptr<MediaImporter> m_mediaImporter;

    // Discovery and the device menu.
    std::optional<DeviceMenu> m_airplayDevices;
};
