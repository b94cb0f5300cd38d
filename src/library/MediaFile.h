#pragma once

#include "library/Playlist.h"

#include <QString>
#include <QStringList>

// One file offered to the playlist: the item it becomes, or why it is not taken.
struct MediaFile
{
    QString path;
    // The item to add, when the file is taken.
    Playlist item;
    // Why the file is not taken; empty when it is.
    QString refusal;

    bool isAccepted() const { return refusal.isEmpty(); }

    // The refusal of a file by its name.
    static inline const QString nameRefusal = QStringLiteral("it is not a kind of file Orvanta plays");

    // Whether the name (the last component of a path) holds one of the accepted texts, in
    // any case, anywhere in it ("Live.MP4", "concert.mkv.part").
    static bool hasAcceptedName(const QString& name);

    // ".mp3", ".mp4", ".mkv", ".avi", ".mpeg", ".mov", ".m4v", ".m4a", ".webm", ".ts",
    // ".m2ts", ".flac", ".ogg", ".wav".
    static QStringList acceptedNameParts();

    // Tests that the path names a file that can be read, then its name, then reads its tags
    // and duration, and refuses it when nothing in it can be played. The title defaults to
    // the file name, artist and album to "Unknown". Safe to call on any thread.
    static MediaFile read(const QString& path);
};
