#pragma once

#include "media/TemporaryFile.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

// The segments made for one item, bounded in memory and on disk. The least recently used
// leave memory first; those worth keeping (converted, costly to make again) move to
// nameless files in the temporary folder, themselves bounded in bytes and in number.
// Safe to use from several threads.
class SegmentCache
{
public:
    using Key = std::pair<int, std::int64_t>; // rendition, segment
    using Bytes = std::shared_ptr<const std::string>;

    struct Limits
    {
        std::size_t memoryBytes = 64u << 20;
        std::size_t diskBytes = 1u << 30;
        std::size_t diskFiles = 256;
        std::string folder; // where the files go
    };

    explicit SegmentCache(Limits limits);

    Bytes find(const Key& key);
    // `keepOnDisk`: when it leaves memory, the segment goes to disk rather than away.
    void insert(const Key& key, Bytes bytes, bool keepOnDisk);

    std::size_t memoryBytes() const;
    std::size_t diskBytes() const;

private:
    struct InMemory
    {
        Bytes bytes;
        bool keepOnDisk = false;
        std::list<Key>::iterator age;
    };
    struct OnDisk
    {
        std::shared_ptr<const TemporaryFile> file;
        std::list<Key>::iterator age;
    };
    using Evicted = std::list<std::pair<Key, Bytes>>;

    void putInMemory(const Key& key, Bytes bytes, bool keepOnDisk, Evicted& evicted);
    void putOnDisk(Evicted evicted);

    const Limits limits_;
    mutable std::mutex mutex_;
    std::map<Key, InMemory> memory_;
    std::list<Key> memoryAge_; // most recently used first
    std::size_t memoryUsed_ = 0;
    std::map<Key, OnDisk> disk_;
    std::list<Key> diskAge_;
    std::size_t diskUsed_ = 0;
};
