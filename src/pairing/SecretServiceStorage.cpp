// GLib's headers come before Qt's: Qt's keyword macros would rewrite their member names.
#include <libsecret/secret.h>

#include "pairing/SecretServiceStorage.h"

#include "diagnostics/SystemLog.h"

#include <openssl/crypto.h>

#include <QByteArray>
#include <QFileInfo>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr const char* kindAttribute = "kind";
constexpr const char* kindValue = "pairings";

const SecretSchema& pairingSchema()
{
    static const SecretSchema schema = {"org.orvanta.Pairings",
                                        SECRET_SCHEMA_NONE,
                                        {{kindAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return schema;
}

// Runs `call` on a thread of its own; once `limit` has passed it is cancelled through the
// GCancellable it was given, and the thread is joined (GIO's calls end soon after they are
// cancelled). True when it ended within the limit.
bool runBounded(std::chrono::milliseconds limit, const std::function<void(GCancellable*)>& call)
{
    GCancellable* cancellable = g_cancellable_new();
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread worker([&] {
        call(cancellable);
        const std::lock_guard lock(mutex);
        done = true;
        ended.notify_one();
    });
    bool inTime = false;
    {
        std::unique_lock lock(mutex);
        inTime = ended.wait_for(lock, limit, [&] { return done; });
    }
    if (!inTime) {
        g_cancellable_cancel(cancellable);
    }
    worker.join();
    g_object_unref(cancellable);
    return inTime;
}

QString errorText(const GError* error)
{
    return error ? QString::fromUtf8(error->message).left(200) : QStringLiteral("no reason given");
}

// The session bus as GIO finds it, without ever launching one: the address in the
// environment, else the bus of the user's runtime folder when there is one.
QByteArray sessionBusAddress()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) {
        return address;
    }
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/bus"))) {
        return "unix:path=" + runtime + "/bus";
    }
    return {};
}

// libsecret speaks over GIO's shared session bus connection, which by default ends the
// process when the bus goes away; a desktop whose session bus restarts keeps Orvanta running.
void keepRunningWhenTheBusCloses(GCancellable* cancellable)
{
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, nullptr)) {
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_object_unref(bus);
    }
}

} // namespace

SecretServiceStorage::SecretServiceStorage(std::chrono::milliseconds limit) : m_limit(limit) {}

QString SecretServiceStorage::description() const
{
    return QStringLiteral("the Secret Service");
}

bool SecretServiceStorage::answers(std::chrono::milliseconds limit)
{
    const QByteArray address = sessionBusAddress();
    if (address.isEmpty()) {
        return false;
    }
    bool answered = false;
    QString why;
    const bool inTime = runBounded(limit, [&](GCancellable* cancellable) {
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.constData(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, &error);
        if (bus) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer",
                "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(limit.count()),
                cancellable, &error);
            answered = reply != nullptr;
            if (reply) {
                g_variant_unref(reply);
            }
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        if (!answered) {
            why = errorText(error);
        }
        g_clear_error(&error);
    });
    if (!answered) {
        systemLog(QStringLiteral("No Secret Service answers on the session bus (%1)")
                      .arg(inTime ? why : QStringLiteral("no answer within %1 ms").arg(limit.count())));
    }
    return answered;
}

PairingStorage::Loaded SecretServiceStorage::load()
{
    using Status = Loaded::Status;
    Loaded loaded{Status::Unavailable, {}, {}};
    const bool inTime = runBounded(m_limit, [&](GCancellable* cancellable) {
        keepRunningWhenTheBusCloses(cancellable);
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(&pairingSchema(), cancellable, &error, kindAttribute,
                                                    kindValue, nullptr);
        if (error) {
            loaded.why = QStringLiteral("the Secret Service did not give them: %1").arg(errorText(error));
            g_error_free(error);
        } else if (!secret) {
            loaded.status = Status::Empty;
        } else {
            const qsizetype length = static_cast<qsizetype>(strlen(secret));
            loaded.status = length == 0 ? Status::Untrusted : Status::Read;
            loaded.why = length == 0 ? QStringLiteral("it is empty") : QString();
            loaded.bytes = QByteArray(secret, length);
            secret_password_free(secret);
        }
    });
    if (!inTime) {
        OPENSSL_cleanse(loaded.bytes.data(), static_cast<size_t>(loaded.bytes.size()));
        return {Status::Unavailable,
                {},
                QStringLiteral("the Secret Service gave no answer within %1 ms (is it locked?)")
                    .arg(m_limit.count())};
    }
    return loaded;
}

bool SecretServiceStorage::save(QByteArrayView bytes)
{
    // The secret goes as a C string: one more byte for its end.
    QByteArray text(bytes.size() + 1, '\0');
    std::copy(bytes.begin(), bytes.end(), text.begin());
    QString why;
    bool saved = false;
    const bool inTime = runBounded(m_limit, [&](GCancellable* cancellable) {
        keepRunningWhenTheBusCloses(cancellable);
        GError* error = nullptr;
        saved = secret_password_store_sync(&pairingSchema(), SECRET_COLLECTION_DEFAULT, "Orvanta pairings",
                                           text.constData(), cancellable, &error, kindAttribute, kindValue,
                                           nullptr);
        if (error) {
            why = errorText(error);
            g_error_free(error);
        }
    });
    OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()));
    if (!inTime || !saved) {
        systemLog(QStringLiteral("Pairings could not be kept in the Secret Service: %1")
                      .arg(inTime ? why : QStringLiteral("no answer within %1 ms").arg(m_limit.count())));
        return false;
    }
    return true;
}

void SecretServiceStorage::setAside()
{
    QString why;
    bool cleared = false;
    const bool inTime = runBounded(m_limit, [&](GCancellable* cancellable) {
        keepRunningWhenTheBusCloses(cancellable);
        GError* error = nullptr;
        cleared = secret_password_clear_sync(&pairingSchema(), cancellable, &error, kindAttribute, kindValue,
                                             nullptr);
        if (error) {
            why = errorText(error);
            g_error_free(error);
        }
    });
    if (inTime && cleared) {
        systemLog(QStringLiteral("The pairings in the Secret Service were removed; pairing starts over"));
    } else {
        systemLog(QStringLiteral("The pairings in the Secret Service could not be removed: %1")
                      .arg(inTime ? why : QStringLiteral("no answer within %1 ms").arg(m_limit.count())));
    }
}
