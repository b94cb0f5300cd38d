#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <openssl/evp.h>

// Whether a program is on the PATH.
bool haveProgram(const char* name);

// SHA-256 of bytes added piece by piece, as lower-case hex.
class Sha256
{
public:
    Sha256();
    void add(const char* data, std::size_t size);
    std::string hex();

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

// What a shell command wrote to standard output, and how it ended.
struct CommandOutput
{
    std::string sha256;
    std::uint64_t size = 0;
    int status = -1;
    std::string text; // the first bytes, for messages
};

CommandOutput run(const std::string& command);
