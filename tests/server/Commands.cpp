#include "Commands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

bool haveProgram(const char* name)
{
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

Sha256::Sha256()
{
    EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
}

void Sha256::add(const char* data, std::size_t size)
{
    EVP_DigestUpdate(context_.get(), data, size);
}

std::string Sha256::hex()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &size);
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        text += pair;
    }
    return text;
}

CommandOutput run(const std::string& command)
{
    CommandOutput output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    Sha256 hash;
    std::vector<char> chunk(1 << 20);
    std::size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        hash.add(chunk.data(), got);
        output.size += got;
        if (output.text.size() < 200) {
            output.text.append(chunk.data(), std::min<std::size_t>(got, 200));
        }
    }
    output.status = ::pclose(pipe);
    output.sha256 = hash.hex();
    return output;
}
