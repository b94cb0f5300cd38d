#pragma once

#include "library/Playlist.h"

#include <QString>

#include <memory>

class HlsStream;
class PublishedFiles;

// How one item is offered to the Apple TV, decided at play time from what its file holds:
// the file as it is, or HLS made from it on the fly (published by the media server below a
// prefix of its own).
struct MediaOffer
{
    // The URL path the play request names; empty when the item cannot be offered.
    QString urlPath;
    // The stream made for the item, when it is converted.
    std::shared_ptr<HlsStream> stream;
    // What was changed, for the row's mark ("Converted for the Apple TV: audio DTS → AC-3");
    // empty when the file goes as it is.
    QString note;
    // What to tell the user when the item cannot be offered.
    QString problem;
};

// Probes the item's file and decides; a stream that has to be made is published below
// `streamPrefix`. `fileUrlPath` is the file's own URL path on the media server. Reads the
// file and may take a moment: call it off the main thread.
MediaOffer offerFor(const Playlist& item, const QString& fileUrlPath, const QString& streamPrefix,
                    PublishedFiles& published);
