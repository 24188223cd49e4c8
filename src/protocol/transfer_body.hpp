// Bodies of the two image transfers that move pixels through shared
// sections, for both ends of the pipes: the data source encodes the memory
// transfer request and decodes both answers; the companion decodes the
// request and encodes both answers.
//
// Every layout here has explicit widths (handle values as u64 or u32), so a
// 32-bit companion reads and writes exactly the bytes a 64-bit data source
// does; convert to native TWAIN structures only after decoding. Encoders
// write into a buffer the caller provides, of at least the size named
// beside them, and return the bytes written. Decoders read a body span,
// check its size first and leave their output untouched when they refuse.
//
// How the companion uses them:
//   DG_IMAGE / DAT_IMAGEMEMXFER / MSG_GET
//     DecodeMemXferRequest(body) gives the application's descriptor (its
//     Memory.Length is the section's size) and `section`, a handle value of
//     the APPLICATION's process: DuplicateHandle it from the application
//     process handle into this process, map it, write at most Memory.Length
//     image bytes at its start, unmap, close the duplicate. Answer with
//     EncodeMemXferAnswer: BytesWritten = the bytes written, Memory.Flags
//     and Memory.Length as the request carried them.
//   DG_IMAGE / DAT_IMAGENATIVEXFER / MSG_GET (the request has no body)
//     Create a section holding the image at its start, DuplicateHandle it
//     INTO the application's process (DUPLICATE_CLOSE_SOURCE), and answer
//     with EncodeNativeXferAnswer: the byte count and that handle value in
//     the application; or section 0, for which the data source gives the
//     application a zero-filled block of the byte count. Kernel handle
//     values fit in 32 bits on both widths of Windows, so
//     (HANDLE)(uintptr_t)value converts either way.
#pragma once

#include <cstdint>

#include "protocol/bytes.hpp"
#include "protocol/widths.hpp"

namespace protocol::transfer {

// ---- TW_IMAGEMEMXFER on the wire: its 64-bit layout, from the widths table --------
namespace detail {
constexpr uint32_t Wire(std::string_view field) {
  return widths::OffsetOf(widths::kImageMemXfer, field, widths::Width::W64);
}
}  // namespace detail
constexpr uint32_t kCompression = detail::Wire("Compression");      // u16
constexpr uint32_t kBytesPerRow = detail::Wire("BytesPerRow");      // u32
constexpr uint32_t kColumns = detail::Wire("Columns");              // u32
constexpr uint32_t kRows = detail::Wire("Rows");                    // u32
constexpr uint32_t kXOffset = detail::Wire("XOffset");              // u32
constexpr uint32_t kYOffset = detail::Wire("YOffset");              // u32
constexpr uint32_t kBytesWritten = detail::Wire("BytesWritten");    // u32
constexpr uint32_t kMemoryFlags = detail::Wire("Memory.Flags");     // u32
constexpr uint32_t kMemoryLength = detail::Wire("Memory.Length");   // u32
constexpr uint32_t kTheMem = detail::Wire("Memory.TheMem");         // u64
constexpr uint32_t kImageMemXferSize = widths::kImageMemXfer.size[widths::Index(widths::Width::W64)];
static_assert(kTheMem == 34 && kImageMemXferSize == 42);

// Compression through Memory.Length: everything but the buffer's address.
constexpr uint32_t kDescriptorSize = kTheMem;
struct MemXferDescriptor {
  uint16_t compression;
  uint32_t bytesPerRow;
  uint32_t columns;
  uint32_t rows;
  uint32_t xOffset;
  uint32_t yOffset;
  uint32_t bytesWritten;
  uint32_t memoryFlags;
  uint32_t memoryLength;  // the application's buffer, and the section's size
  bool operator==(const MemXferDescriptor&) const = default;
};

// ---- Memory transfer request, 42 bytes -------------------------------------------
// The application's structure with the transfer section's handle value (a
// handle of the application's process) in the place of TheMem.
constexpr uint32_t kMemXferRequestSize = kImageMemXferSize;
constexpr uint32_t kMemXferSection = kTheMem;  // u64
struct MemXferRequest {
  MemXferDescriptor descriptor;
  uint64_t section;
  bool operator==(const MemXferRequest&) const = default;
};
uint32_t EncodeMemXferRequest(const MemXferRequest& request, uint8_t* out);  // kMemXferRequestSize
// Refuses any body that is not exactly kMemXferRequestSize bytes.
bool DecodeMemXferRequest(ByteView body, MemXferRequest& out);

// ---- Memory transfer answer ---------------------------------------------------------
// The data source copies the answer body over the application's
// TW_IMAGEMEMXFER from its start, as many bytes as the body holds (at most
// 42). The answer therefore stops before TheMem: the application keeps its
// own buffer address, which the companion never knew. After TWRC_SUCCESS or
// TWRC_XFERDONE the body must reach through BytesWritten, and BytesWritten
// must not exceed Memory.Length of the request.
constexpr uint32_t kMemXferAnswerSize = kDescriptorSize;
constexpr uint32_t kMemXferAnswerMinimum = kBytesWritten + 4;
uint32_t EncodeMemXferAnswer(const MemXferDescriptor& answer, uint8_t* out);  // kMemXferAnswerSize
// Refuses a body shorter than kMemXferAnswerMinimum. The fields the body
// holds in full replace those of `inout`; the others keep their value, as
// the application's structure does under the data source's copy. Bytes
// from TheMem on are not this decoder's to read.
bool DecodeMemXferAnswer(ByteView body, MemXferDescriptor& inout);

// ---- Native transfer answer, 8 bytes ----------------------------------------------
constexpr uint32_t kNativeByteCount = 0;  // u32
constexpr uint32_t kNativeSection = 4;    // u32: a handle value of the application's process, or 0
constexpr uint32_t kNativeXferAnswerSize = 8;
struct NativeXferAnswer {
  uint32_t byteCount;  // the image's size; the section holds at least this many bytes
  uint32_t section;    // owned by the data source once sent; 0 for a zero-filled block
  bool operator==(const NativeXferAnswer&) const = default;
};
uint32_t EncodeNativeXferAnswer(const NativeXferAnswer& answer, uint8_t* out);  // kNativeXferAnswerSize
// Refuses a body shorter than kNativeXferAnswerSize; later bytes are ignored.
bool DecodeNativeXferAnswer(ByteView body, NativeXferAnswer& out);

}  // namespace protocol::transfer
