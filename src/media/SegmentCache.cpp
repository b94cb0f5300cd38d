#include "media/SegmentCache.h"

#include <spdlog/spdlog.h>

SegmentCache::SegmentCache(Limits limits) : limits_(std::move(limits)) {}

SegmentCache::Bytes SegmentCache::find(const Key& key)
{
    std::shared_ptr<const TemporaryFile> file;
    {
        const std::lock_guard lock(mutex_);
        const auto held = memory_.find(key);
        if (held != memory_.end()) {
            memoryAge_.splice(memoryAge_.begin(), memoryAge_, held->second.age);
            return held->second.bytes;
        }
        const auto stored = disk_.find(key);
        if (stored == disk_.end()) {
            return nullptr;
        }
        diskAge_.splice(diskAge_.begin(), diskAge_, stored->second.age);
        file = stored->second.file;
    }
    std::optional<std::string> read = file->read();
    if (!read) {
        spdlog::warn("Media: a cached segment could not be read back from the temporary folder");
        return nullptr;
    }
    Bytes bytes = std::make_shared<const std::string>(std::move(*read));
    Evicted evicted;
    {
        const std::lock_guard lock(mutex_);
        putInMemory(key, bytes, false, evicted); // it stays on disk as well
    }
    putOnDisk(std::move(evicted));
    return bytes;
}

void SegmentCache::insert(const Key& key, Bytes bytes, bool keepOnDisk)
{
    Evicted evicted;
    {
        const std::lock_guard lock(mutex_);
        putInMemory(key, std::move(bytes), keepOnDisk, evicted);
    }
    putOnDisk(std::move(evicted));
}

void SegmentCache::putInMemory(const Key& key, Bytes bytes, bool keepOnDisk, Evicted& evicted)
{
    const auto held = memory_.find(key);
    if (held != memory_.end()) {
        memoryUsed_ -= held->second.bytes->size();
        memoryAge_.erase(held->second.age);
        memory_.erase(held);
    }
    const bool alreadyOnDisk = disk_.count(key) > 0;
    if (bytes->size() > limits_.memoryBytes) {
        if (keepOnDisk && !alreadyOnDisk) {
            evicted.emplace_back(key, std::move(bytes));
        }
        return;
    }
    memoryAge_.push_front(key);
    memoryUsed_ += bytes->size();
    memory_[key] = InMemory{std::move(bytes), keepOnDisk && !alreadyOnDisk, memoryAge_.begin()};
    while (memoryUsed_ > limits_.memoryBytes) {
        const Key oldest = memoryAge_.back();
        memoryAge_.pop_back();
        const auto leaving = memory_.find(oldest);
        memoryUsed_ -= leaving->second.bytes->size();
        if (leaving->second.keepOnDisk) {
            evicted.emplace_back(oldest, std::move(leaving->second.bytes));
        }
        memory_.erase(leaving);
    }
}

void SegmentCache::putOnDisk(Evicted evicted)
{
    for (auto& [key, bytes] : evicted) {
        if (bytes->size() > limits_.diskBytes || limits_.diskFiles == 0) {
            continue;
        }
        std::string error;
        std::shared_ptr<const TemporaryFile> file = TemporaryFile::write(limits_.folder, *bytes, error);
        if (!file) {
            spdlog::warn("Media: a segment cannot be kept on disk: {}", error);
            continue;
        }
        const std::lock_guard lock(mutex_);
        if (disk_.count(key)) {
            continue;
        }
        diskAge_.push_front(key);
        diskUsed_ += file->size();
        disk_[key] = OnDisk{std::move(file), diskAge_.begin()};
        while (diskUsed_ > limits_.diskBytes || disk_.size() > limits_.diskFiles) {
            const auto leaving = disk_.find(diskAge_.back());
            diskAge_.pop_back();
            diskUsed_ -= leaving->second.file->size();
            disk_.erase(leaving);
        }
    }
}

std::size_t SegmentCache::memoryBytes() const
{
    const std::lock_guard lock(mutex_);
    return memoryUsed_;
}

std::size_t SegmentCache::diskBytes() const
{
    const std::lock_guard lock(mutex_);
    return diskUsed_;
}
