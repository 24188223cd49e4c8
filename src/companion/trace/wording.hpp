// The trace's words for each operation: its line, the key fields of the
// structures it carried, the geometry of an image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "companion/trace/details.hpp"
#include "companion/trace/trace.hpp"
#include "twain/twain.hpp"

namespace companion {

// One operation as its line tells it.
struct Operation {
  TW_UINT32 dg;
  TW_UINT16 dat;
  TW_UINT16 msg;
  TW_UINT16 rc;
  TW_UINT16 condition;  // after a failure
  const Details* details;
  double millis;
};

// "CONTROL/CAPABILITY/SET ICAP_XRESOLUTION 600 -> SUCCESS 0.01 ms", with
// the condition after a failure ("FAILURE/PAPERJAM").
void TraceOperation(Trace& trace, const Operation& operation);
// A request that does not hold together.
void TraceMalformed(Trace& trace, uint32_t length, const char* why);

// "4961x7016 RGB 24-bit 600 dpi": what DAT_IMAGEINFO says of an image.
void FormatImageGeometry(const TW_IMAGEINFO& info, char* out, size_t capacity);

// The key fields of the structures that travel as they stand, for the
// exchanges' routes.
void DescribeIdentity(const void* structure, Details& details);
void DescribePending(const void* structure, Details& details);
void DescribeSetupMem(const void* structure, Details& details);
void DescribeSetupFile(const void* structure, Details& details);
void DescribeStatus(const void* structure, Details& details);
void DescribeImageInfo(const void* structure, Details& details);
void DescribeLayout(const void* structure, Details& details);
void DescribeGroup(const void* structure, Details& details);

}  // namespace companion
