#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Answers an Apple TV's password challenge to a request with the password given for it, so
// that the request can go again, authorized. The Apple TV asks again on every new connection.
class ChallengeAnswerer
{
public:
    virtual ~ChallengeAnswerer() = default;

    // The value of the Authorization header for this request and nonce; none while no password
    // is known.
    virtual std::optional<QByteArray> authorization(const QByteArray& method, const QByteArray& uri,
                                                    const QString& nonce) = 0;
    // The Apple TV refused the authorization given: the password is wrong.
    virtual void authorizationRefused() = 0;
};
