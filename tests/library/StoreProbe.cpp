// Starts Orvanta's controller (without the window) with its Documents folder on a small file
// system of its own, made read-only or full, and prints what the user is shown:
//   playlist_store_probe read-only|full|read-only-empty|full-empty [MEDIA_FILE...]
// HOME and the XDG folders are the caller's. The file system is a tmpfs mounted over the
// Documents folder in a mount namespace of the probe's own, so it is seen by nothing else and
// goes away with the probe. Unless the mode ends in "-empty", the folder first gets a store
// holding one item ("kept"), written as Orvanta writes it. The given media files are then
// imported. Output, one line each, line breaks within a text written as "\n":
// "error\t<description>\t<reason>\t<underlying error>", "alert\t<text>", and at the end
// "row\t<title>" for each row of the playlist.
// Needs root (CAP_SYS_ADMIN); exits with 3 when it cannot set up its file system.
#include "ControllerUnderTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

constexpr int setupFailed = 3;

void print(const char* kind, const QStringList& fields)
{
    const QString line = fields.join(QLatin1Char('\t')).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    printf("%s\t%s\n", kind, qPrintable(line));
}

bool fail(const char* step)
{
    fprintf(stderr, "playlist_store_probe: %s: %s\n", step, strerror(errno));
    return false;
}

// Writes zeros to a file in the folder until the file system has no room left.
bool fillUp(const QByteArray& folder)
{
    const int fd = open(folder + "/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail("creating the filler");
    }
    const QByteArray zeros(4096, '\0');
    while (write(fd, zeros.constData(), static_cast<size_t>(zeros.size())) > 0) {
    }
    const bool full = errno == ENOSPC;
    close(fd);
    return full || fail("filling the file system");
}

bool setUp(const QString& mode, const QString& documents)
{
    const QByteArray folder = QFile::encodeName(documents);
    QDir().mkpath(documents);
    if (unshare(CLONE_NEWNS) != 0) {
        return fail("unshare");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return fail("making the mounts private");
    }
    if (mount("orvanta-probe", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=0755") !=
        0) {
        return fail("mounting a tmpfs");
    }
    if (!mode.endsWith(QLatin1String("-empty"))) {
        QString error;
        auto store = PlaylistStore::open(documents + QStringLiteral("/Orvanta.sqlite"), error);
        Playlist kept;
        kept.songName = QStringLiteral("kept");
        kept.songPath = QStringLiteral("/music/kept.mp3");
        kept.songTime = QStringLiteral("1");
        if (!store || store->add(kept, error) == 0) {
            fprintf(stderr, "playlist_store_probe: %s\n", qPrintable(error));
            return false;
        }
    }
    if (mode.startsWith(QLatin1String("read-only"))) {
        if (mount(nullptr, folder.constData(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                  nullptr) != 0) {
            return fail("remounting read-only");
        }
        return true;
    }
    return fillUp(folder);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        fprintf(stderr,
                "usage: playlist_store_probe read-only|full|read-only-empty|full-empty [MEDIA_FILE...]\n");
        return 2;
    }
    // Set up while the probe has one thread: a mount namespace is left by threads only as a whole.
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!setUp(mode, documents)) {
        return setupFailed;
    }

    QCoreApplication application(argc, argv);
    QStringList files;
    for (int i = 2; i < argc; ++i) {
        files << QString::fromLocal8Bit(argv[i]);
    }
    ControllerUnderTest orvanta;
    orvanta.launch();
    if (!files.isEmpty()) {
        orvanta.controller.importMediaFiles(files);
        orvanta.waitForImport();
    }
    for (const QStringList& error : orvanta.prompter.errors) {
        print("error", error);
    }
    for (const QString& alert : orvanta.prompter.alerts) {
        print("alert", {alert});
    }
    for (const QString& name : orvanta.songNames()) {
        print("row", {name});
    }
    return 0;
}
