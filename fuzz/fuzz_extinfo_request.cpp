// The companion's reading of an extended image information request: any
// message decodes or is refused without reading outside it, and whatever
// decodes and can be answered decodes again to the same entries.
//
// Input: the request message (header and body; the body at its dataOffset).
#include <cstdint>
#include <vector>

#include "protocol/extinfo_entries.hpp"

namespace {

using namespace protocol::extinfo;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > protocol::kMessageLimit) return 0;
  const protocol::ByteView message{data, uint32_t(size)};
  uint32_t bodyOffset = kRequestBody;
  message.ReadU32(protocol::request::kDataOffset, bodyOffset);
  std::vector<InfoEntry> entries;
  if (!DecodeExtImageInfoRequest(message, bodyOffset, entries)) {
    Check(entries.empty());
    return 0;
  }
  for (const InfoEntry& entry : entries)
    if (const HandleList* list = std::get_if<HandleList>(&entry.item))
      Check(list->size() == entry.fields.numItems);
  // Made once, of exactly the limit so that a write past it is caught; a
  // fresh 32 KiB block zeroed at every input cost more than the decoding.
  static uint8_t* const answer = new uint8_t[protocol::kMessageLimit];
  const uint32_t end =
      EncodeExtImageInfoAnswer(answer, protocol::kMessageLimit, protocol::response::kHeaderSize, entries);
  if (end == 0) return 0;
  std::vector<InfoEntry> again;
  Check(DecodeExtImageInfoRequest({answer, end}, protocol::response::kHeaderSize, again));
  Check(again == entries);
  return 0;
}
