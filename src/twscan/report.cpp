#include "twscan/report.hpp"

#include <cstdio>

namespace twscan {

std::string ProgressLine(int page, uint64_t done, uint64_t total, const char* unit) {
  char text[128];
  if (total == 0) {
    std::snprintf(text, sizeof text, "page %d: %llu %s", page,
                  static_cast<unsigned long long>(done), unit);
  } else {
    std::snprintf(text, sizeof text, "page %d: %3u%% (%llu of %llu %s)", page,
                  static_cast<unsigned>(done * 100 / total), static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total), unit);
  }
  return text;
}

std::string SummaryLine(const Totals& totals) {
  const double megabytes = totals.bytes / 1e6;
  const double rate = totals.seconds > 0 ? megabytes / totals.seconds : 0;
  char text[256];
  std::snprintf(text, sizeof text, "%d page%s, %u x %u pixels, %u-bit, %.2f MB in %.2f s (%.2f MB/s)",
                totals.pages, totals.pages == 1 ? "" : "s", totals.width, totals.height,
                totals.bitsPerPixel, megabytes, totals.seconds, rate);
  return text;
}

}  // namespace twscan
