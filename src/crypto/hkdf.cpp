#include "crypto/hkdf.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const EVP_MD* digestAlgorithm(HkdfDigest digest)
{
    return digest == HkdfDigest::Sha512 ? EVP_sha512() : EVP_sha256();
}

} // namespace

bool hkdf(HkdfDigest digest, const uint8_t* inputKey, size_t inputKeyLength, const uint8_t* salt,
          size_t saltLength, const uint8_t* info, size_t infoLength, uint8_t* output, size_t outputLength)
{
    const EVP_MD* algorithm = digestAlgorithm(digest);
    const size_t hashLength = static_cast<size_t>(EVP_MD_get_size(algorithm));
    if (output == nullptr) {
        return false;
    }
    if (outputLength > 255 * hashLength || (inputKey == nullptr && inputKeyLength > 0) ||
        (salt == nullptr && saltLength > 0) || (info == nullptr && infoLength > 0)) {
        OPENSSL_cleanse(output, outputLength);
        return false;
    }

    // Extract: PRK = HMAC(salt, IKM), with a salt of hashLength zero bytes when none is given.
    uint8_t zeroSalt[EVP_MAX_MD_SIZE] = {};
    uint8_t pseudoRandomKey[EVP_MAX_MD_SIZE];
    unsigned int prkLength = 0;
    const uint8_t* extractSalt = saltLength > 0 ? salt : zeroSalt;
    const size_t extractSaltLength = saltLength > 0 ? saltLength : hashLength;
    const uint8_t noInput = 0;
    bool ok = HMAC(algorithm, extractSalt, static_cast<int>(extractSaltLength),
                   inputKeyLength > 0 ? inputKey : &noInput, inputKeyLength, pseudoRandomKey,
                   &prkLength) != nullptr &&
              prkLength == hashLength;

    // Expand: T(i) = HMAC(PRK, T(i-1) || info || i), each message built in one buffer.
    std::vector<uint8_t> message(hashLength + infoLength + 1);
    uint8_t block[EVP_MAX_MD_SIZE] = {};
    size_t produced = 0;
    for (unsigned counter = 1; ok && produced < outputLength; ++counter) {
        const size_t previous = counter == 1 ? 0 : hashLength;
        std::memcpy(message.data(), block, previous);
        if (infoLength > 0) {
            std::memcpy(message.data() + previous, info, infoLength);
        }
        message[previous + infoLength] = static_cast<uint8_t>(counter);
        unsigned int blockLength = 0;
        ok = HMAC(algorithm, pseudoRandomKey, static_cast<int>(hashLength), message.data(),
                  previous + infoLength + 1, block, &blockLength) != nullptr &&
             blockLength == hashLength;
        if (ok) {
            const size_t take = std::min(hashLength, outputLength - produced);
            std::memcpy(output + produced, block, take);
            produced += take;
        }
    }
    OPENSSL_cleanse(message.data(), message.size());
    OPENSSL_cleanse(pseudoRandomKey, sizeof pseudoRandomKey);
    OPENSSL_cleanse(block, sizeof block);
    if (!ok) {
        OPENSSL_cleanse(output, outputLength);
    }
    return ok;
}

bool hkdf_sha512(const uint8_t* inputKey, size_t inputKeyLength, const char* salt, const char* info,
                 uint8_t* output, size_t outputLength)
{
    if (salt == nullptr || info == nullptr) {
        return false;
    }
    return hkdf(HkdfDigest::Sha512, inputKey, inputKeyLength, reinterpret_cast<const uint8_t*>(salt),
                std::strlen(salt), reinterpret_cast<const uint8_t*>(info), std::strlen(info), output,
                outputLength);
}
