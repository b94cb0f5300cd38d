#pragma once

#include "media/PlayPlan.h"
#include "media/WorkLimit.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One text subtitle track of an item (a stream of the file, or a sidecar file) as WebVTT.
// Its cues are read whole the first time a segment is asked for; each segment then holds
// the cues shown during it, timed against the media segments through X-TIMESTAMP-MAP.
// Safe to use from several threads.
class SubtitleTrack
{
public:
    // `origin`: where the item starts on the source's clock (AV_TIME_BASE units).
    SubtitleTrack(std::string mediaPath, SubtitlePlan plan, std::int64_t origin);

    // The WebVTT segment for [from, to) on the source's clock. A track that cannot be read
    // gives segments without cues (logged once); nothing when `limit` stopped the reading.
    std::optional<std::string> segment(std::int64_t from, std::int64_t to, const WorkLimit& limit);

private:
    struct Cue
    {
        std::int64_t start = 0; // on the source's clock
        std::int64_t end = 0;
        std::string text;
    };
    enum class State
    {
        Unread,
        Read,
        Unreadable
    };

    bool read(const WorkLimit& limit, std::string& error);

    const std::string mediaPath_;
    const SubtitlePlan plan_;
    const std::int64_t origin_;
    std::mutex mutex_;
    State state_ = State::Unread;
    std::vector<Cue> cues_;
};
