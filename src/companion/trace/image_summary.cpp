/*
 * Times and counts one image at a time and turns the totals into its summary line. StartImage
 * opens the count, a finishing call stamps the duration and mechanism, and TraceFinishedImage
 * prints the line and clears the image's description.
 */
#include "companion/trace/image_summary.hpp"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

#include "companion/trace/clock.hpp"
#include "companion/trace/wording.hpp"

namespace companion {

void StartImage(ImageProgress& p) {
  // A later request for the same image leaves its totals and start time standing.
  if (p.inProgress) return;
  p.inProgress = true;
  p.strips = 0;
  p.bytes = 0;
  p.startTicks = NowMicros();
}

void FinishImage(ImageProgress& p, const char* mechanism) {
  ++p.number;
  p.finishedMillis = (NowMicros() - p.startTicks) / 1000.0;
  p.finishedBy = mechanism;
  p.inProgress = false;
}

void FinishFileImage(ImageProgress& p, const char* fileName) {
  std::snprintf(p.fileName, sizeof p.fileName, "%.255s", fileName);
  struct stat file{};
  // An unnamed file, or one stat cannot find, counts as 0 bytes.
  p.bytes = p.fileName[0] && stat(p.fileName, &file) == 0 ? uint64_t(file.st_size) : 0;
  FinishImage(p, "file");
}

void TraceFinishedImage(Trace& trace, ImageProgress& p) {
  const double millis = p.finishedMillis;
  char geometry[64];
  std::snprintf(geometry, sizeof geometry, "%ux%u", unsigned(p.width), unsigned(p.height));
  if (p.haveInfo) FormatImageGeometry(p.info, geometry, sizeof geometry);
  char strips[300] = "";
  if (p.strips) std::snprintf(strips, sizeof strips, " in %u strips", unsigned(p.strips));
  if (p.fileName[0]) std::snprintf(strips, sizeof strips, " into \"%s\"", p.fileName);
  // Bytes / 1000 / ms gives decimal megabytes a second: 104426144 bytes in 323.4 ms are 104426.1 /
  // 323.4, about 323.
  trace.Line("image %u: %s, %" PRIu64 " bytes by %s%s, %.1f ms (%.0f MB/s)", unsigned(p.number),
             geometry, p.bytes, p.finishedBy, strips, millis,
             millis > 0 ? p.bytes / 1000.0 / millis : 0.0);
  // ServeRequest traces an image while this is set, so clearing it keeps the next request from
  // repeating the line.
  p.finishedBy = nullptr;
  p.haveInfo = false;
  p.fileName[0] = '\0';
}

}  // namespace companion
