#pragma once

#include <string>
#include <vector>

// A subtitle file beside a media file, with the same base name: "film.srt", "film.vtt",
// "film.en.srt", "film.pt-BR.forced.vtt" beside "film.mkv".
struct SidecarSubtitle
{
    std::string path;
    std::string format;   // "srt" or "vtt"
    std::string language; // BCP 47 tag from the name ("en"), empty where it names none
    std::string label;    // what the name says beside the language ("Director's notes"), may be empty
    bool forced = false;  // the name carries "forced"
};

// The sidecar subtitle files of the media file at `mediaPath`, in the order of their
// names. Extensions are compared without regard to case; at most 16 are taken.
std::vector<SidecarSubtitle> findSidecarSubtitles(const std::string& mediaPath);
