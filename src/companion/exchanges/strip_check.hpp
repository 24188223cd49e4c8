// Whether a memory strip the source answered can be handed on: its
// descriptor must agree with the bytes it wrote, the application's buffer
// and the image the application was told of (DAT_IMAGEINFO), since an
// application places Rows rows of BytesPerRow bytes at YOffset on the
// source's word.
#pragma once

#include <cstdint>

#include "twain/twain.hpp"

namespace companion {

// NULL when the strip holds together, else which of its fields lies, in
// words for the log. `info` is NULL when the application did not ask; a
// width or length of 0 or less there is unknown and not checked.
const char* StripLie(const TW_IMAGEMEMXFER& strip, uint32_t bufferLength, const TW_IMAGEINFO* info);

}  // namespace companion
