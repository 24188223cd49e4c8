// Capability containers between the wire and a process's own layout.
//
// On the wire a container has the 64-bit layout: a TWTY_HANDLE item is 8
// bytes whatever the process. A process holds its containers with handle
// items as wide as its own handles: 8 in a 64-bit build, 4 in a 32-bit
// one. Only ONEVALUE, ARRAY and ENUMERATION containers of TWTY_HANDLE
// items differ between the two (a ONEVALUE is 10 bytes against 6; list
// strides 8 against 4); every other container, and every RANGE (its
// fields are 32-bit whatever the type), has the same bytes on both.
//
// Every function takes the native handle width as `nativeHandleBytes`:
// sizeof(TW_HANDLE) of the calling process, 4 or 8; any other width is
// refused. A handle value travels zero-extended; one that does not fit a
// 4-byte handle is refused. The value is copied, never interpreted: what a
// handle names means nothing in the other process.
//
// A container whose type or item type the codec cannot measure travels as
// it stands (its layout cannot differ between widths). A measured one
// travels as exactly the bytes its header counts; bytes after them in the
// block are dropped. A header that counts more than the bytes hold is
// refused, and a refusal writes nothing.
#pragma once

#include <cstdint>

#include "protocol/bytes.hpp"

namespace protocol::container {

constexpr uint32_t kWireHandleBytes = 8;

// The size `container` (items `fromHandleBytes` wide) takes with handle
// items `toHandleBytes` wide; false when it does not hold together.
bool ConvertedSize(uint16_t conType, ByteView container, uint32_t fromHandleBytes,
                   uint32_t toHandleBytes, uint32_t& size);
// Writes the converted container at `out`, which holds `capacity` bytes;
// `written` is its size. False, with nothing written, when it does not hold
// together or does not fit.
bool Convert(uint16_t conType, ByteView container, uint32_t fromHandleBytes,
             uint32_t toHandleBytes, uint8_t* out, uint32_t capacity, uint32_t& written);

// The wire's container in the layout of a process whose handles are
// `nativeHandleBytes` wide, and back.
inline bool DecodedSize(uint16_t conType, ByteView wire, uint32_t nativeHandleBytes, uint32_t& size) {
  return ConvertedSize(conType, wire, kWireHandleBytes, nativeHandleBytes, size);
}
inline bool DecodeContainer(uint16_t conType, ByteView wire, uint32_t nativeHandleBytes,
                            uint8_t* out, uint32_t capacity, uint32_t& written) {
  return Convert(conType, wire, kWireHandleBytes, nativeHandleBytes, out, capacity, written);
}
inline bool EncodedSize(uint16_t conType, ByteView native, uint32_t nativeHandleBytes, uint32_t& size) {
  return ConvertedSize(conType, native, nativeHandleBytes, kWireHandleBytes, size);
}
inline bool EncodeContainer(uint16_t conType, ByteView native, uint32_t nativeHandleBytes,
                            uint8_t* out, uint32_t capacity, uint32_t& written) {
  return Convert(conType, native, nativeHandleBytes, kWireHandleBytes, out, capacity, written);
}

}  // namespace protocol::container
