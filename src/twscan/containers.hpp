// Reading a capability container (the bytes of its global block) into
// words for --all-options. Every count is checked against the block size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace twscan {

struct ContainerText {
  std::string current;  // the current value
  std::string choices;  // the values or range allowed; empty for a ONEVALUE
};

// False when the block is shorter than the container says, or of a type
// we do not read; error then says which.
bool DescribeContainer(uint16_t conType, const uint8_t* block, size_t size, ContainerText& text,
                       std::string& error);

}  // namespace twscan
