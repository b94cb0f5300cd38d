#include "ConnectionState.h"

#include "Crypto.h"

ConnectionState::~ConnectionState()
{
    crypto::wipe(sessionSecret);
    if (encryptAfterAnswer)
        crypto::wipe(*encryptAfterAnswer);
}
