#pragma once

#include "Bytes.h"

#include <memory>
#include <optional>
#include <utility>

// A property-list dictionary read from a request body (binary or XML form).
class PlistDict
{
public:
    // None unless the body is one dictionary whose containers nest at most `maxDepth` deep,
    // the dictionary itself counting as one: with 1, a dictionary of plain values (texts, data,
    // numbers). A deeper, self-referencing or over-shared list is refused before it is parsed,
    // since the parser follows nesting and shared references without a limit.
    static std::optional<PlistDict> parse(ByteView body, std::size_t maxDepth = 1);

    bool has(const char* key) const;
    std::optional<Bytes> data(const char* key) const;
    std::optional<std::string> text(const char* key) const;
    std::optional<bool> boolean(const char* key) const;
    // A real or an unsigned integer.
    std::optional<double> number(const char* key) const;

private:
    struct Free
    {
        void operator()(void* node) const;
    };
    explicit PlistDict(void* root);

    std::unique_ptr<void, Free> root_;
};
