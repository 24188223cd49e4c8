/*
 * Writes and reads the bodies of the memory and native image transfers field by field instead of
 * copying whole structures. One table pairs wire offsets with members and drives both directions
 * of the memory descriptor, so writer and reader cannot disagree on a position. Each decoder
 * checks the size before it touches its output.
 */
#include "protocol/transfer_body.hpp"

namespace protocol::transfer {

namespace {

// One row per u32 field of the descriptor, in wire order; Compression, the
// only u16, is handled beside it.
struct U32Field {
  uint32_t offset;
  uint32_t MemXferDescriptor::*member;
};
// A u32 member added to the descriptor needs a row here, or it is neither written nor read.
constexpr U32Field kU32Fields[] = {
    {kBytesPerRow, &MemXferDescriptor::bytesPerRow},
    {kColumns, &MemXferDescriptor::columns},
    {kRows, &MemXferDescriptor::rows},
    {kXOffset, &MemXferDescriptor::xOffset},
    {kYOffset, &MemXferDescriptor::yOffset},
    {kBytesWritten, &MemXferDescriptor::bytesWritten},
    {kMemoryFlags, &MemXferDescriptor::memoryFlags},
    {kMemoryLength, &MemXferDescriptor::memoryLength},
};
static_assert(kMemoryLength + 4 == kDescriptorSize);
// The eight bytes left after the 34-byte descriptor are the u64 that carries the section handle in
// a request.
static_assert(kTheMem + 8 == kImageMemXferSize);

void StoreDescriptor(uint8_t* out, const MemXferDescriptor& d) {
  StoreU16(out + kCompression, d.compression);
  for (const U32Field& field : kU32Fields) StoreU32(out + field.offset, d.*field.member);
}

// Reads the fields that lie wholly inside `body`; the caller has checked
// whatever minimum applies.
void OverlayDescriptor(ByteView body, MemXferDescriptor& d) {
  // The results are ignored on purpose: a field that the body cuts off keeps the value `d` already
  // had.
  body.ReadU16(kCompression, d.compression);
  for (const U32Field& field : kU32Fields) body.ReadU32(field.offset, d.*field.member);
}

}  // namespace

uint32_t EncodeMemXferRequest(const MemXferRequest& request, uint8_t* out) {
  StoreDescriptor(out, request.descriptor);
  StoreU64(out + kMemXferSection, request.section);
  return kMemXferRequestSize;
}

bool DecodeMemXferRequest(ByteView body, MemXferRequest& out) {
  // The exact size means that the overlay fills every field and that the unchecked LoadU64 stays
  // inside the body.
  if (body.size != kMemXferRequestSize) return false;
  MemXferRequest decoded{};
  OverlayDescriptor(body, decoded.descriptor);
  decoded.section = LoadU64(body.data + kMemXferSection);
  out = decoded;
  return true;
}

uint32_t EncodeMemXferAnswer(const MemXferDescriptor& answer, uint8_t* out) {
  StoreDescriptor(out, answer);
  return kMemXferAnswerSize;
}

bool DecodeMemXferAnswer(ByteView body, MemXferDescriptor& inout) {
  // The minimum is 26 bytes. An answer of just that size updates everything through bytesWritten
  // and leaves memoryFlags and memoryLength as the caller set them.
  if (!body.Has(0, kMemXferAnswerMinimum)) return false;
  OverlayDescriptor(body, inout);
  return true;
}

uint32_t EncodeNativeXferAnswer(const NativeXferAnswer& answer, uint8_t* out) {
  StoreU32(out + kNativeByteCount, answer.byteCount);
  StoreU32(out + kNativeSection, answer.section);
  return kNativeXferAnswerSize;
}

bool DecodeNativeXferAnswer(ByteView body, NativeXferAnswer& out) {
  if (!body.Has(0, kNativeXferAnswerSize)) return false;
  out.byteCount = LoadU32(body.data + kNativeByteCount);
  out.section = LoadU32(body.data + kNativeSection);
  return true;
}

}  // namespace protocol::transfer
