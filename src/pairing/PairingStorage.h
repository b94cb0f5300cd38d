#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Where the text of the remembered pairings is kept: a file, or the desktop's Secret Service.
// Called on the main thread; every call is bounded in time.
class PairingStorage
{
public:
    struct Loaded
    {
        enum class Status
        {
            Empty,       // nothing is kept yet
            Read,        // `bytes` holds the text
            Untrusted,   // what is kept must not be used (`why` says why); set it aside
            Unavailable, // the store cannot be read now (`why` says why); leave it as it is
        };
        Status status = Status::Empty;
        QByteArray bytes; // wiped by the caller
        QString why;
    };

    virtual ~PairingStorage() = default;

    virtual Loaded load() = 0;
    // Replaces what is kept with this text, whole or not at all; false (the reason logged) when
    // it could not be kept.
    virtual bool save(QByteArrayView bytes) = 0;
    // What is kept is not to be trusted: moved aside (or removed where it cannot be kept aside),
    // so that the next save starts over.
    virtual void setAside() = 0;
    // Where the pairings are kept, for the log.
    virtual QString description() const = 0;
};
