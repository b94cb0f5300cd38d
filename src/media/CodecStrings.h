#pragma once

#include "media/Ffmpeg.h"

#include <string>

// The RFC 6381 name of a stream as the CODECS attribute of a master playlist wants it:
// "avc1.640028", "hvc1.2.4.L153.B0", "mp4a.40.2", "ac-3", "ec-3", "alac". Video is read
// from the stream's parameter sets (avcC/hvcC or Annex B). Empty where it cannot be told.
std::string codecString(const AVCodecParameters& codec);
