#include "app/AppDelegate.h"

#include "airplay/ClientManager.h"
#include "app/Controls.h"
#include "app/Prompter.h"
#include "diagnostics/SystemLog.h"
#include "library/MediaFile.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QVariantList>

namespace {

const QString bookmarkKey = QStringLiteral("BookmarkAccess");
const QString storeNotOpen = QStringLiteral("the playlist store cannot be opened");

// Appends the files' URLs to the bookmark list. The list reaches the disk when the caller
// synchronises the user defaults, or else at the event loop's next turn.
void appendBookmarks(UserDefaults& defaults, const QList<QUrl>& urls)
{
    QVariantList bookmarks = defaults.value(bookmarkKey).toList();
    for (const QUrl& url : urls) {
        const QByteArray bookmark = url.isLocalFile() ? url.toEncoded() : QByteArray();
        if (bookmark.isEmpty()) {
            systemLog(
                QStringLiteral("No bookmark kept for \"%1\": it does not name a file").arg(url.toString()));
        } else {
            bookmarks.append(bookmark);
        }
    }
    defaults.setValue(bookmarkKey, bookmarks);
}

// Adds the record to the store; why it was not added, or nothing.
QString addRecord(PlaylistStore* store, const Playlist& record)
{
    QString error = storeNotOpen;
    if (store && store->add(record, error) != 0) {
        return {};
    }
    systemLog(QStringLiteral("Save Failed! %1 %2").arg(record.songPath, error));
    return error;
}

// The add step of an import: the files' bookmarks first, written through to the disk, then
// their records in one transaction. A process killed between the two leaves bookmarks
// without records, which the start-up's restore passes over as it does those of deleted
// rows; it never leaves a record without its bookmark. Returns why each file was not added,
// or an empty text.
QStringList addImportedFiles(AppDelegate& controller, const QList<MediaFile>& files)
{
    const auto failAll = [&files](const QString& error) {
        QStringList errors;
        for (const MediaFile& file : files) {
            systemLog(QStringLiteral("Save Failed! %1 %2").arg(file.path, error));
            errors << error;
        }
        return errors;
    };
    PlaylistStore* store = controller.playlistStore();
    if (!store) {
        return failAll(storeNotOpen);
    }
    UserDefaults& defaults = controller.userDefaults();
    QList<QUrl> urls;
    for (const MediaFile& file : files) {
        urls << QUrl::fromLocalFile(file.path);
    }
    appendBookmarks(defaults, urls);
    if (!defaults.synchronize()) {
        return failAll(
            QStringLiteral("Orvanta's settings file %1 cannot be written").arg(defaults.fileName()));
    }
    QList<Playlist> records;
    for (const MediaFile& file : files) {
        records << file.item;
    }
    QString error;
    if (!store->addAll(records, error)) {
        return failAll(error);
    }
    for (qsizetype i = 0; i < files.size(); ++i) {
        systemLog(QStringLiteral("Add"));
    }
    return QStringList(files.size(), QString());
}

// The one alert that ends an import with files left out: each file with why, the first ten
// of them, and what Orvanta plays when a name was the reason.
QString notAddedText(const QStringList& errors)
{
    constexpr qsizetype listed = 10;
    QString text = errors.size() == 1
                       ? QStringLiteral("This file was not added to the playlist:")
                       : QStringLiteral("%1 files were not added to the playlist:").arg(errors.size());
    for (const QString& error : errors.mid(0, listed)) {
        text += QLatin1Char('\n') + error;
    }
    if (errors.size() > listed) {
        text += QStringLiteral("\nand %1 more.").arg(errors.size() - listed);
    }
    if (errors.filter(MediaFile::nameRefusal).size() > 0) {
        text += QStringLiteral("\n\nOrvanta plays audio and video files whose names contain %1.")
                    .arg(MediaFile::acceptedNameParts().join(QStringLiteral(", ")));
    }
    return text;
}

} // namespace

QString AppDelegate::applicationDocumentsDirectory() const
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

// Opened on first use. A failed opening is not kept: every later use tries again, so that
// the store is back once the user has mended the cause. The alert tells each cause once; a
// later use that fails the same way is logged, and told by what that use could not do.
PlaylistStore* AppDelegate::playlistStore()
{
    if (!m_playlistStore) {
        PlaylistStore::OpeningError error;
        m_playlistStore = PlaylistStore::openInFolder(applicationDocumentsDirectory(), error);
        if (m_playlistStore) {
            m_shownStoreFailure.clear();
        } else {
            systemLog(QStringLiteral("The playlist store cannot be opened: %1 %2")
                          .arg(error.failureReason, error.underlyingError));
            const QString failure = error.failureReason + QLatin1Char('\n') + error.underlyingError;
            if (failure != m_shownStoreFailure) {
                m_shownStoreFailure = failure;
                const auto hold = m_clientManager.holdConnection();
                m_prompter.showError(QStringLiteral("Failed to initialize the application's saved data"),
                                     error.failureReason, error.underlyingError);
            }
        }
    }
    return m_playlistStore.get();
}

void AppDelegate::getSongsList()
{
    QList<Playlist> records;
    QString error;
    if (PlaylistStore* store = playlistStore()) {
        records = store->records(error);
    }
    m_arrPlayList = std::move(records);
    publishPlaylist();
    applyListLayout();
    applyPlaybackLook();
    m_controls.reloadTable();
    if (!error.isEmpty()) {
        systemLog(QStringLiteral("The playlist could not be read: %1").arg(error));
        showAlert(QStringLiteral("The playlist could not be read: %1").arg(error));
    }
}

void AppDelegate::useUnsavedPlaylist(QList<Playlist> items)
{
    m_arrPlayList = std::move(items);
    publishPlaylist();
    applyListLayout();
    applyPlaybackLook();
    m_controls.reloadTable();
}

bool AppDelegate::addToPlayList(const QString& name, const QString& album, const QString& artist,
                                const QString& path, const QString& time)
{
    Playlist record;
    record.songName = name;
    record.songAlbum = album;
    record.songArtist = artist;
    record.songPath = path;
    record.songTime = time;
    return addRecord(playlistStore(), record).isEmpty();
}

void AppDelegate::deleteFromPlaylist(qint64 tag)
{
    if (tag < 0 || tag >= m_arrPlayList.size()) {
        systemLog(QStringLiteral("There is no row %1 to delete; the playlist has %2")
                      .arg(tag)
                      .arg(m_arrPlayList.size()));
        return;
    }
    const qint64 playing = currentlyPlayingSongID();
    if (tag == playing) {
        if (!m_playback.hasStarted()) {
            showAlert(QStringLiteral("You can't delete while its playing"));
            return;
        }
        stop();
    }

    PlaylistStore* store = playlistStore();
    QString error;
    if (store && store->remove(m_arrPlayList.at(tag).storeKey, error)) {
        // The playing item keeps its mark: rows move up under it, and a deleted playing row
        // leaves nothing playing.
        if (tag < playing) {
            m_playback.setCurrentlyPlayingSongID(playing - 1);
        } else if (tag == playing) {
            m_playback.setCurrentlyPlayingSongID(-1);
        }
    } else if (store) {
        systemLog(QStringLiteral("Row %1 (%2) could not be deleted: %3")
                      .arg(tag)
                      .arg(m_arrPlayList.at(tag).songPath, error));
        showAlert(QStringLiteral("The item could not be removed from the playlist: %1").arg(error));
    }
    getSongsList();
}

void AppDelegate::saveAction()
{
    PlaylistStore* store = playlistStore();
    QString error;
    if (store && !store->save(error)) {
        systemLog(QStringLiteral("Saving the playlist failed: %1").arg(error));
        const auto hold = m_clientManager.holdConnection();
        m_prompter.showError(QStringLiteral("The playlist could not be saved"), error, QString());
    }
}

void AppDelegate::saveBookmarkData(const QUrl& url)
{
    appendBookmarks(m_userDefaults, {url});
    if (!m_userDefaults.synchronize()) {
        systemLog(QStringLiteral("The bookmark of %1 could not be written to %2")
                      .arg(url.toString(), m_userDefaults.fileName()));
    }
}

// An address of something other than a file goes to the import as it is, which refuses it
// and says so with the rest.
void AppDelegate::openLocalMedia(const QString& text)
{
    QUrl url(text);
    if (url.scheme().isEmpty()) {
        url = QUrl::fromLocalFile(text);
    }
    importMediaFiles({url.isLocalFile() ? url.toLocalFile() : text});
}

bool AppDelegate::applicationOpenFile(const QString& name)
{
    if (name.toLower().startsWith(QLatin1String("http://"))) {
        openUrl(name);
    } else {
        openLocalMedia(QUrl::fromLocalFile(QFileInfo(name).absoluteFilePath()).toString(QUrl::FullyEncoded));
    }
    return true;
}

// The files are read in the background and added in their order; once all of them are
// through, the playlist is reloaded and one alert names those left out, and why. Every way
// in (the open dialog, drops, the command line, a later `orvanta FILE`) comes here.
void AppDelegate::importMediaFiles(const QStringList& paths)
{
    if (paths.isEmpty()) {
        getSongsList();
        return;
    }
    mediaImporter().import(paths);
}

MediaImporter& AppDelegate::mediaImporter()
{
    if (!m_mediaImporter) {
        m_mediaImporter = std::make_unique<MediaImporter>(
            [this](const QList<MediaFile>& files) { return addImportedFiles(*this, files); });
        connect(m_mediaImporter.get(), &MediaImporter::finished, this, [this](const QStringList& errors) {
            getSongsList();
            if (!errors.isEmpty()) {
                const QString text = notAddedText(errors);
                systemLog(text);
                showAlert(text);
            }
        });
    }
    return *m_mediaImporter;
}

void AppDelegate::onOpenMediaFile()
{
    OpenDialogSettings settings;
    settings.canChooseFiles = true;
    settings.canChooseDirectories = true;
    settings.floatsAboveOtherWindows = true;
    settings.allowsMultipleSelection = false;
    for (const QString& part : MediaFile::acceptedNameParts()) {
        settings.allowedFileTypes << part.mid(1);
    }
    QString chosen;
    {
        const auto hold = m_clientManager.holdConnection();
        chosen = m_prompter.runOpenDialog(settings);
    }
    if (!chosen.isEmpty()) {
        openLocalMedia(chosen);
    }
}

void AppDelegate::onOpenURL()
{
    openPinEnter();
}
