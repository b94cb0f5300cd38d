#include "Player.h"

#include "FormatProbe.h"
#include "HlsPlaylist.h"
#include "StrictFormats.h"
#include "UrlFetch.h"

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace {

// A stalled media server ends the read after this long, with an error.
constexpr const char* readTimeoutMicroseconds = "10000000";
// Bounds of what strict playing fetches and probes.
constexpr std::chrono::milliseconds fetchLimit{60000}; // media made on the fly takes a while
constexpr std::chrono::milliseconds probeLimit{20000};
constexpr std::size_t maxSegmentBytes = 64u << 20;
constexpr std::size_t maxInitBytes = 1u << 20;
constexpr std::size_t headBytes = 16;
// What a played URL may open: the network, as an Apple TV reaches it; never a local file or
// a subprocess named by the client.
constexpr const char* allowedProtocols = "http,https,tcp,tls,crypto";

std::string describe(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

struct InputClose
{
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};

struct PacketFree
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

} // namespace

Player::Player(double speed, bool strictFormats, Console& console)
    : console_(console), speed_(speed), strict_(strictFormats), clock_(speed)
{
}

Player::~Player()
{
    halt();
}

int Player::interrupted(void* player)
{
    return static_cast<Player*>(player)->abort_.load() ? 1 : 0;
}

void Player::halt()
{
    {
        std::lock_guard lock(mutex_);
        abort_ = true;
    }
    wake_.notify_all();
    if (reader_.joinable())
        reader_.join();
    abort_ = false;
}

void Player::play(const std::string& url, double startFraction)
{
    halt();
    {
        std::lock_guard lock(mutex_);
        clock_.reset();
        readerSeek_.reset();
        loading_ = true;
    }
    reader_ = std::thread([this, url, startFraction] { read(url, startFraction); });
}

void Player::stop()
{
    halt();
    std::lock_guard lock(mutex_);
    clock_.reset();
    readerSeek_.reset();
    loading_ = false;
}

void Player::setRate(double rate)
{
    {
        std::lock_guard lock(mutex_);
        if (rate == 0)
            clock_.pause(PlaybackClock::Clock::now());
        else
            clock_.resume(PlaybackClock::Clock::now());
    }
    wake_.notify_all();
}

void Player::seek(double seconds)
{
    {
        std::lock_guard lock(mutex_);
        clock_.seek(seconds, PlaybackClock::Clock::now());
        readerSeek_ = seconds;
    }
    wake_.notify_all();
}

Player::Progress Player::progress() const
{
    std::lock_guard lock(mutex_);
    return {loading_, clock_.started(), clock_.running(), clock_.duration(),
            clock_.position(PlaybackClock::Clock::now())};
}

void Player::fail(const std::string& url, const std::string& error)
{
    if (abort_)
        return;
    {
        std::lock_guard lock(mutex_);
        clock_.reset();
        loading_ = false;
    }
    console_.diagnostic("play " + url + ": " + error);
    console_.event("PLAY-ERROR " + url + " " + error);
}

std::optional<double> Player::takeSeek(const std::string& url)
{
    std::optional<double> seekTo;
    {
        std::lock_guard lock(mutex_);
        seekTo = std::exchange(readerSeek_, std::nullopt);
    }
    if (seekTo)
        console_.event("SEEKED " + url + " " + std::to_string(*seekTo));
    return seekTo;
}

// Strict formats: an HLS stream is played here and now; a file is probed and judged. True
// when the file may be read on as any player reads it.
bool Player::admitsFile(const std::string& url, double startFraction)
{
    try {
        UrlFetch fetch(abort_, fetchLimit);
        std::string head = fetch.head(url, headBytes);
        if (isPlaylist(head)) {
            // A playlist is read one byte past its bound, so that a larger one is refused.
            playHls(url, fetch.head(url, maxPlaylistBytes + 1), startFraction);
            return false;
        }
        ProbedMedia media = probeUrl(url, probeLimit, [this] { return abort_.load(); });
        if (std::optional<std::string> refusal = refusalAsFile(media)) {
            fail(url, "refused: " + *refusal);
            return false;
        }
        return true;
    } catch (const PlaylistError& e) {
        fail(url, std::string("refused: ") + e.what());
        return false;
    } catch (const std::exception& e) {
        fail(url, e.what());
        return false;
    }
}

void Player::playHls(const std::string& url, const std::string& playlist, double startFraction)
{
    struct Track
    {
        std::string name;
        HlsMedia media;
        std::string init;
        std::size_t next = 0;
    };
    UrlFetch fetch(abort_, fetchLimit);
    std::vector<Track> tracks;
    std::optional<std::string> codecs;
    if (isMasterPlaylist(playlist)) {
        HlsMaster master = parseMasterPlaylist(playlist, url);
        const HlsVariantEntry& variant = master.variants.front();
        codecs = variant.codecs;
        if (std::optional<std::string> refusal = codecs ? refusalOfCodecs(*codecs) : std::nullopt)
            return fail(url, "refused: " + *refusal);
        tracks.push_back(
            {"main", parseMediaPlaylist(fetch.head(variant.uri, maxPlaylistBytes + 1), variant.uri), {}, 0});
        for (const HlsRenditionEntry& rendition : master.renditions) {
            if (rendition.uri.empty())
                continue;
            HlsMedia media =
                parseMediaPlaylist(fetch.head(rendition.uri, maxPlaylistBytes + 1), rendition.uri);
            if (rendition.type == "AUDIO" && rendition.isDefault && rendition.groupId == variant.audioGroup)
                tracks.push_back({"audio", std::move(media), {}, 0});
        }
    } else {
        tracks.push_back({"main", parseMediaPlaylist(playlist, url), {}, 0});
    }
    const double duration = tracks.front().media.duration();
    const double lookAhead = lookAheadTargets * tracks.front().media.targetDuration;
    double start = 0;
    {
        std::lock_guard lock(mutex_);
        auto now = PlaybackClock::Clock::now();
        clock_.bufferedTo(0, now);
        clock_.start(duration, startFraction * duration, now);
        loading_ = false;
        start = clock_.position(now);
    }
    console_.event("PLAYING " + url + " " + std::to_string(duration));
    auto from = [&tracks](double position) {
        for (Track& track : tracks)
            track.next = track.media.segmentAt(position);
    };
    from(start);
    std::size_t fetched = 0;
    while (!abort_) {
        if (std::optional<double> seekTo = takeSeek(url)) {
            from(*seekTo);
            fetched = 0;
        }
        auto due = std::min_element(tracks.begin(), tracks.end(), [](const Track& a, const Track& b) {
            auto at = [](const Track& t) {
                return t.next < t.media.segments.size() ? t.media.segments[t.next].start : 1e300;
            };
            return at(a) < at(b);
        });
        if (due->next == due->media.segments.size()) {
            console_.event("READ-THROUGH " + url + " " + std::to_string(fetched));
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return abort_ || readerSeek_.has_value(); });
            continue;
        }
        const HlsSegmentEntry& segment = due->media.segments[due->next];
        if (!waitUntilDue(segment.start, lookAhead))
            continue;
        if (!due->media.initUri.empty() && due->init.empty())
            due->init = fetch.whole(due->media.initUri, maxInitBytes);
        std::string bytes = due->init + fetch.whole(segment.uri, maxSegmentBytes);
        ProbedMedia probed = probeBytes(bytes, probeLimit, [this] { return abort_.load(); });
        if (std::optional<std::string> refusal = refusalAsSegment(probed, codecs))
            return fail(url,
                        "refused: " + due->name + " segment " + std::to_string(due->next) + ": " + *refusal);
        {
            std::lock_guard lock(mutex_);
            if (readerSeek_)
                continue;
            if (due == tracks.begin())
                clock_.bufferedTo(segment.start + segment.duration, PlaybackClock::Clock::now());
        }
        console_.event("SEGMENT " + segment.uri + " " + std::to_string(due->next) + " " +
                       std::to_string(segment.start) + " " +
                       std::to_string(segment.start + segment.duration));
        ++due->next;
        ++fetched;
    }
}

// Waits until the position comes within `lookAhead` of `start`; false when a seek or the end
// of the play comes first.
bool Player::waitUntilDue(double start, double lookAhead)
{
    std::unique_lock lock(mutex_);
    while (!abort_ && !readerSeek_) {
        double position = clock_.position(PlaybackClock::Clock::now());
        if (start - lookAhead <= position)
            return true;
        if (!clock_.running())
            wake_.wait(lock);
        else
            wake_.wait_for(lock, std::chrono::duration<double>((start - lookAhead - position) / speed_));
    }
    return false;
}

void Player::read(const std::string& url, double startFraction)
{
    if (strict_ && !admitsFile(url, startFraction))
        return;
    AVFormatContext* opening = avformat_alloc_context();
    if (!opening) {
        fail(url, "out of memory");
        return;
    }
    opening->interrupt_callback = {&Player::interrupted, this};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rw_timeout", readTimeoutMicroseconds, 0);
    av_dict_set(&options, "protocol_whitelist", allowedProtocols, 0);
    int rc = avformat_open_input(&opening, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0) {
        fail(url, "cannot open: " + describe(rc));
        return;
    }
    std::unique_ptr<AVFormatContext, InputClose> format(opening);
    rc = avformat_find_stream_info(format.get(), nullptr);
    if (rc < 0) {
        fail(url, "cannot read stream information: " + describe(rc));
        return;
    }
    if (format->duration == AV_NOPTS_VALUE || format->duration <= 0) {
        fail(url, "the media has no duration");
        return;
    }
    double duration = static_cast<double>(format->duration) / AV_TIME_BASE;
    {
        std::lock_guard lock(mutex_);
        clock_.start(duration, startFraction * duration, PlaybackClock::Clock::now());
        loading_ = false;
    }
    console_.event("PLAYING " + url + " " + std::to_string(duration));

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) {
        fail(url, "out of memory");
        return;
    }
    std::size_t packets = 0;
    while (!abort_) {
        if (std::optional<double> seekTo = takeSeek(url)) {
            packets = 0;
            auto timestamp = static_cast<std::int64_t>(*seekTo * AV_TIME_BASE);
            rc = av_seek_frame(format.get(), -1, timestamp, AVSEEK_FLAG_BACKWARD);
            if (rc < 0)
                console_.diagnostic("play " + url + ": seek to " + std::to_string(*seekTo) +
                                    " failed: " + describe(rc));
        }
        rc = av_read_frame(format.get(), packet.get());
        if (rc == AVERROR_EOF) {
            console_.event("READ-THROUGH " + url + " " + std::to_string(packets));
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return abort_ || readerSeek_.has_value(); });
            continue;
        }
        if (rc < 0) {
            fail(url, "read failed: " + describe(rc));
            return;
        }
        ++packets;
        av_packet_unref(packet.get());
    }
}
