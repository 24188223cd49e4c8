// Setting and reading a source's capabilities through containers in global
// blocks made and freed with the DSM's memory functions.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/bytes.hpp"
#include "twapp/source_win32.hpp"

namespace twapp {

struct CapValue {
  TW_UINT16 cap;
  TW_UINT16 type;
  TW_UINT32 item;  // the value's bits as a TW_ONEVALUE holds them
};

// `msg` (MSG_SET, MSG_SETCONSTRAINT) with a container of our own holding
// `container`; what the source left in the block comes back in
// `container` (a source may adjust the value), and the block is freed.
TW_UINT16 SendContainer(Source& source, TW_UINT16 msg, TW_UINT16 cap, TW_UINT16 conType,
                        std::vector<uint8_t>& container);

// MSG_SET with a TW_ONEVALUE.
TW_UINT16 SetOneValue(Source& source, const CapValue& value);

// A getting message (MSG_GET, MSG_GETCURRENT, MSG_GETDEFAULT, MSG_RESET,
// MSG_QUERYSUPPORT): the container's type and a copy of the source's
// block, which is freed here whatever the return code.
TW_UINT16 GetContainer(Source& source, TW_UINT16 cap, TW_UINT16 msg, TW_UINT16& conType,
                       std::vector<uint8_t>& container);

// A container's copy as the bytes protocol/container_view.hpp reads.
inline protocol::ByteView ContainerBytes(const std::vector<uint8_t>& container) {
  return {container.data(), container.size() > UINT32_MAX ? UINT32_MAX : uint32_t(container.size())};
}

}  // namespace twapp
