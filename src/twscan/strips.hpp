// Assembling the strips of a buffered memory transfer into a Page. Each
// strip's descriptor is checked against the page and against the bytes
// the buffer holds before a byte is copied.
#pragma once

#include <string>
#include <vector>

#include "twscan/page.hpp"

namespace twscan {

struct StripDescriptor {
  uint16_t compression;
  uint32_t bytesPerRow;
  uint32_t columns;
  uint32_t rows;
  uint32_t xOffset;
  uint32_t yOffset;
  uint32_t bytesWritten;
};

class StripAssembler {
 public:
  // height 0: not known in advance (ImageLength -1); the page grows.
  bool Begin(uint32_t width, uint32_t height, uint16_t bitsPerPixel, std::string& error);
  bool Add(const StripDescriptor& strip, const uint8_t* buffer, size_t bufferSize,
           std::string& error);
  // Fails unless every row arrived.
  bool Finish(Page& page, std::string& error);
  uint32_t RowsReceived() const { return rowsReceived_; }
  uint32_t Height() const { return knownHeight_; }

 private:
  Page page_;
  std::vector<bool> filled_;
  uint32_t knownHeight_ = 0;
  uint32_t rowsReceived_ = 0;
};

}  // namespace twscan
