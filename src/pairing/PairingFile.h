#pragma once

#include "pairing/PairingStorage.h"

// The pairings in a file readable by the user alone: `pairings` in its own folder, created
// 0600 in a 0700 folder and replaced whole (a temporary file written, synced and renamed over
// it). A file that is not the user's own, is open to others, is not a plain file or is larger
// than maxBytes is not trusted; set aside, it becomes `pairings.broken`.
class PairingFile : public PairingStorage
{
public:
    static constexpr qsizetype maxBytes = 256 * 1024;

    // The folder (for the desktop: orvanta below $XDG_DATA_HOME), made when first saved.
    explicit PairingFile(QString folder);

    Loaded load() override;
    bool save(QByteArrayView bytes) override;
    void setAside() override;
    QString description() const override;

    QString path() const;

private:
    bool makeFolder();

    QString m_folder;
};
