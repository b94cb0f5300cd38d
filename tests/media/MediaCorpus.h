#pragma once

#include <map>
#include <string>
#include <vector>

// Short media clips made by the ffmpeg command line on first use and kept in the build
// folder, shared by the media tests (one clip is made once, whichever test asks first).
// The path of the clip; an empty path, with a test failure, when ffmpeg cannot make it.
//   h264-ac3.mkv          H.264 + AC-3 5.1, Matroska
//   h264-dts-subrip.mkv   H.264 + DTS 5.1 + an embedded SubRip track (English)
//   hevc-eac3.mkv         HEVC + E-AC-3, Matroska
//   hevc-hev1.mp4         HEVC tagged hev1 + AAC, MP4
//   mpeg4-mp3.avi         MPEG-4 Part 2 + MP3, AVI
//   mpeg2-mp2.mpeg        MPEG-2 + MP2, MPEG program stream
//   vp9-opus.webm         VP9 + Opus, WebM
//   moov-at-end.mp4       H.264 + AAC, MP4 with its index at the end
//   h264-two-audio.mkv    H.264 + AAC (English) + AC-3 5.1 (French), Matroska
//   h264-aac.ts           H.264 + AAC, MPEG-TS, keyframes 2 s apart
//   song.mp3, song.flac, song.ogg, song.wav, song-alac.m4a   audio only
//   film.srt              a SubRip file (two cues)
// Clips are `seconds` long (4 unless asked), video 320×240 at 24 frames a second with a
// keyframe every half second (h264-aac.ts: every 2 s).
std::string corpusClip(const std::string& name, int seconds = 4);

// The output of a shell command (standard output and error) and its exit status.
struct CommandResult
{
    int status = -1;
    std::string output;
};
CommandResult runCommand(const std::string& command);

// `text` quoted for the shell.
std::string shellQuoted(const std::string& text);

// ffprobe's entries for a file, one map a line ("section" holds "packet", "stream", ...):
//   ffprobeEntries(path, "packet=pts_time,flags:stream=codec_name")
std::vector<std::map<std::string, std::string>> ffprobeEntries(const std::string& path,
                                                               const std::string& entries);
