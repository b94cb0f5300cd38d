#pragma once

#include "Bytes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Builds one property-list dictionary for something the receiver writes, in binary or XML form.
class PlistBuilder
{
public:
    PlistBuilder();

    PlistBuilder& text(const char* key, const std::string& value);
    PlistBuilder& integer(const char* key, std::uint64_t value);
    PlistBuilder& real(const char* key, double value);
    PlistBuilder& boolean(const char* key, bool value);
    PlistBuilder& data(const char* key, ByteView value);
    PlistBuilder& dictionary(const char* key, PlistBuilder&& value);
    PlistBuilder& array(const char* key, std::vector<PlistBuilder>&& dictionaries);

    Bytes binary() const;
    std::string xml() const;

private:
    struct Free
    {
        void operator()(void* node) const;
    };
    // Hands the dictionary over to a container that takes ownership of it.
    void* release();

    std::unique_ptr<void, Free> root_;
};
