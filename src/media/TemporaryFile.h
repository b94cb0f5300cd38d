#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

// Bytes kept in a file of the temporary folder that has no name: it is gone when the
// object is destroyed, and also when the program ends in any way.
class TemporaryFile
{
public:
    // Writes `bytes` to a new nameless file in `folder`. Nothing, and `error`, on failure.
    static std::unique_ptr<TemporaryFile> write(const std::string& folder, const std::string& bytes,
                                                std::string& error);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    std::size_t size() const { return size_; }
    // The bytes again; nothing when they cannot be read back.
    std::optional<std::string> read() const;

private:
    TemporaryFile(int descriptor, std::size_t size) : descriptor_(descriptor), size_(size) {}

    int descriptor_;
    std::size_t size_;
};
