/*
 * Builds a binary PNM image in memory: a text header whose magic follows the page's bit depth,
 * then its pixel bytes.
 */
#include <string>

#include "twscan/writers.hpp"

namespace twscan {

std::vector<uint8_t> EncodePnm(const Page& page) {
  const char* magic = page.bitsPerPixel == 1 ? "P4" : page.bitsPerPixel == 8 ? "P5" : "P6";
  std::string header = std::string(magic) + "\n" + std::to_string(page.width) + " " +
                       std::to_string(page.height) + "\n";
  // P4 samples are single bits, so only P5 and P6 state a maximum value.
  if (page.bitsPerPixel != 1) header += "255\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  const size_t start = out.size();
  out.insert(out.end(), page.pixels.begin(), page.pixels.end());
  // In PBM a set bit is black.
  if (page.bitsPerPixel == 1)
    for (size_t i = start; i < out.size(); ++i) out[i] = static_cast<uint8_t>(~out[i]);
  return out;
}

}  // namespace twscan
