// The images of a session as the trace sums them up: one line per image,
// into which a memory transfer's strips are summed, after the line of the
// request that finished it.
#pragma once

#include <cstdint>

#include "companion/trace/trace.hpp"
#include "twain/twain.hpp"

namespace companion {

struct ImageProgress {
  uint32_t number;        // images completed so far
  bool inProgress;
  uint32_t strips;
  uint64_t bytes;
  uint64_t startTicks;    // steady clock, microseconds
  TW_IMAGEINFO info;      // the last DAT_IMAGEINFO answer
  bool haveInfo;
  uint32_t width, height;  // as the transfer showed them
  // An image the current request finished: its summary follows the
  // request's own trace line.
  const char* finishedBy;  // the mechanism, or NULL
  double finishedMillis;
  char fileName[256];      // of a file transfer, for its summary
};

// A transfer request begins an image, unless one is in progress.
void StartImage(ImageProgress& progress);
// The image is complete, by `mechanism` ("memory", "native transfer", "file").
void FinishImage(ImageProgress& progress, const char* mechanism);
// A file transfer's image: the file the source wrote, or "" when it could
// not be named; its size is what the file holds now.
void FinishFileImage(ImageProgress& progress, const char* fileName);
// "image 1: 4961x7016 RGB 24-bit 600 dpi, 104426144 bytes by memory in 13
// strips, 323.4 ms (323 MB/s)", for the image the request finished.
void TraceFinishedImage(Trace& trace, ImageProgress& progress);

}  // namespace companion
