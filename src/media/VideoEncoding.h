#pragma once

#include <string>

// How converted video is encoded with libx264.
struct VideoEncoding
{
    std::string preset = "veryfast"; // x264's speed preset
    double crf = 21;                 // x264's constant rate factor
};
