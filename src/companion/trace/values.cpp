/*
 * Fits the protocol's wording of containers and frames into fixed trace buffers, with a fallback
 * for containers that wording cannot show.
 */
#include "companion/trace/values.hpp"

#include <cstdio>
#include <cstring>
#include <string>

#include "protocol/container_words.hpp"

namespace companion {

namespace {

void Put(const std::string& text, char* out, size_t capacity) {
  if (capacity == 0) return;
  std::snprintf(out, capacity, "%s", text.c_str());
  // The terminator needs a byte too, so a text of exactly `capacity` is already cut. With capacity
  // 8, "abcdefghij" becomes "abcd...".
  if (text.size() >= capacity && capacity > 3) std::memcpy(out + capacity - 4, "...", 4);
}

}  // namespace

void FormatFrame(const TW_FRAME& f, char* out, size_t capacity) { Put(protocol::FrameWords(f), out, capacity); }

void DescribeContainer(TW_UINT16 cap, TW_UINT16 conType, protocol::ByteView c, char* out,
                       size_t capacity) {
  protocol::ContainerText text;
  std::string error;
  if (protocol::DescribeContainer(cap, conType, c, text, error)) return Put(protocol::ContainerLine(text), out, capacity);
  // Fewer than two bytes are reported as no container at all.
  if (c.size < 2) return Put("(no container)", out, capacity);
  std::snprintf(out, capacity, "(container %u, %u bytes)", unsigned(conType), unsigned(c.size));
}

}  // namespace companion
