// Capability containers in words: the one printer twscan's listings and
// the companion's trace share. Values of enumerated capabilities
// (ICAP_PIXELTYPE, ICAP_XFERMECH, ...) by name, CAP_SUPPORTEDCAPS's items
// as capability names, others as numbers; a TW_FIX32 as the shortest
// decimal that reads back as the same value.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/bytes.hpp"
#include "twain/fix32.hpp"

namespace protocol {

namespace fix32 = twain::fix32;

struct ContainerText {
  std::string current;       // the current value; a list's items for an array
  std::string defaultValue;  // of an enumeration or range; empty otherwise
  std::string choices;       // the values or range allowed; empty for a ONEVALUE or an array
};

// False when the container is cut short of what its header counts, or of
// a type not shown (long strings, UTF-16 text, handles, unknown types);
// error then says which.
bool DescribeContainer(uint16_t cap, uint16_t conType, protocol::ByteView container, ContainerText& text,
                       std::string& error);

// The current value, then "  [choices]" and "  default VALUE" where the
// container has them.
std::string ContainerLine(const ContainerText& text);

std::string Fix32Words(fix32::Scaled value);
// "(left, top)-(right, bottom)".
std::string FrameWords(const TW_FRAME& frame);

}  // namespace protocol
