// Image transfers through shared sections. A memory transfer lends the
// companion one section of exactly the application's buffer size for the
// call and copies what the companion wrote there into the buffer; a native
// transfer turns the section the companion placed in this process into a
// movable block that the application owns.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ds/marshal.hpp"
#include "protocol/transfer_body.hpp"

namespace ds {

namespace transfer = protocol::transfer;

namespace {

// The wire layout is the native 64-bit one, which is what lets the default
// copy lay an answer body over the application's structure.
static_assert(sizeof(TW_IMAGEMEMXFER) == transfer::kImageMemXferSize);
static_assert(offsetof(TW_IMAGEMEMXFER, BytesWritten) == transfer::kBytesWritten);
static_assert(offsetof(TW_IMAGEMEMXFER, Memory) == transfer::kMemoryFlags);
static_assert(offsetof(TW_IMAGEMEMXFER, Memory) + offsetof(TW_MEMORY, TheMem) == transfer::kTheMem);

TW_IMAGEMEMXFER ReadImageMemXfer(const void* pData) {
  TW_IMAGEMEMXFER xfer;
  std::memcpy(&xfer, pData, sizeof xfer);
  return xfer;
}

transfer::MemXferDescriptor DescriptorOf(const TW_IMAGEMEMXFER& x) {
  return {x.Compression, x.BytesPerRow, x.Columns, x.Rows,          x.XOffset,
          x.YOffset,     x.BytesWritten, x.Memory.Flags, x.Memory.Length};
}

// The application's buffer, ready to receive Memory.Length bytes: its
// address, or for TWMF_HANDLE the locked block, which must be that large.
// NULL when it cannot take them; UnlockDestination undoes a success.
uint8_t* LockDestination(const TW_MEMORY& memory) {
  if (memory.TheMem == nullptr) return nullptr;
  if (!(memory.Flags & TWMF_HANDLE)) return static_cast<uint8_t*>(memory.TheMem);
  if (platform::BlockSize(memory.TheMem) < memory.Length) return nullptr;
  return static_cast<uint8_t*>(platform::BlockLock(memory.TheMem));
}

void UnlockDestination(const TW_MEMORY& memory) {
  if (memory.Flags & TWMF_HANDLE) platform::BlockUnlock(memory.TheMem);
}

// Handle values cross the pipes as integers of fixed width.
uint64_t HandleValue(platform::Handle handle) { return reinterpret_cast<uintptr_t>(handle); }
platform::Handle HandleFromValue(uint32_t value) {
  return reinterpret_cast<platform::Handle>(static_cast<uintptr_t>(value));
}

void StoreHandle(void* pData, platform::Block block) {
  const TW_HANDLE handle = block;
  std::memcpy(pData, &handle, sizeof handle);
}

// A new movable block holding the section's first `size` bytes, stored at
// `destination`. The value comes from the companion: only once it has shown
// itself a section of ours is it closed (on every path from then on), and
// only once the view shows the section that large is the application's
// block (up to 4 GB) made. On failure the destination keeps its value.
bool ImportSection(platform::Handle section, void* destination, uint32_t size) {
  uint64_t sectionBytes = 0;
  if (!platform::SectionSize(section, &sectionBytes)) return false;
  // An empty image needs no view (a view of 0 bytes maps the whole section)
  // and no lock (a block of 0 bytes has no address to lock).
  void* view = nullptr;
  if (size != 0 && sectionBytes >= size) view = platform::SectionMap(section, size);
  platform::Block block = size == 0 || view ? platform::BlockAlloc(platform::kBlockMoveable, size) : nullptr;
  bool copied = block && size == 0;
  if (block && view) {
    if (void* bytes = platform::BlockLock(block)) {
      std::memcpy(bytes, view, size);
      platform::BlockUnlock(block);
      copied = true;
    }
  }
  if (view) platform::SectionUnmap(view);
  platform::HandleClose(section);
  if (!copied) {
    if (block) platform::BlockFree(block);
    return false;
  }
  StoreHandle(destination, block);
  return true;
}

// An answer that reports image bytes in the section.
bool CarriesImageBytes(uint32_t returnCode) {
  return returnCode == TWRC_SUCCESS || returnCode == TWRC_XFERDONE;
}

}  // namespace

// The application's buffer is checked before anything is made or sent, so a
// transfer it could not receive never starts in the companion.
bool BuildMemXferRequest(const ForwardCall& call, RequestMessage& request,
                         CallResources& resources) {
  const TW_IMAGEMEMXFER xfer = ReadImageMemXfer(call.pData);
  if (xfer.Memory.Length == 0) return false;
  if (!LockDestination(xfer.Memory)) return false;
  UnlockDestination(xfer.Memory);

  // Each resource is recorded as soon as it exists: ReleaseCallResources
  // runs on every path after this builder.
  resources.transferSection = platform::SectionCreate(xfer.Memory.Length);
  if (!resources.transferSection) return false;
  resources.transferView = platform::SectionMap(resources.transferSection, xfer.Memory.Length);
  if (!resources.transferView) return false;

  BeginRequest(request, true);
  const transfer::MemXferRequest body{DescriptorOf(xfer), HandleValue(resources.transferSection)};
  request.length += transfer::EncodeMemXferRequest(body, request.Body());
  return true;
}

// Everything is checked before the application's buffer or structure is
// touched: an answer that fails here changes neither.
TW_UINT16 ApplyMemXferAnswer(const ForwardCall& call, const ResponseMessage& response,
                             CallResources& resources) {
  if (!response.HasBody()) return response.Result();
  const TW_IMAGEMEMXFER before = ReadImageMemXfer(call.pData);
  if (CarriesImageBytes(response.returnCode)) {
    transfer::MemXferDescriptor answer = DescriptorOf(before);
    if (!transfer::DecodeMemXferAnswer({response.Body(), response.BodyLength()}, answer))
      return TWRC_FAILURE;
    const uint32_t count = answer.bytesWritten;
    if (count > before.Memory.Length) return TWRC_FAILURE;
    if (count != 0) {
      uint8_t* destination = LockDestination(before.Memory);
      if (!destination) return TWRC_FAILURE;
      std::memcpy(destination, resources.transferView, count);
      UnlockDestination(before.Memory);
    }
  }
  ApplyDefaultBody(response, call.pData, call.structureSize);
  return response.Result();
}

TW_UINT16 ApplyNativeXferAnswer(const ForwardCall& call, const ResponseMessage& response,
                                CallResources&) {
  if (!response.HasBody()) return response.Result();
  // A body too short to hold the section's value names no section to close;
  // a value that names no section of ours is not closed either.
  transfer::NativeXferAnswer answer;
  if (!transfer::DecodeNativeXferAnswer({response.Body(), response.BodyLength()}, answer))
    return TWRC_FAILURE;
  if (answer.section != 0) {
    if (!ImportSection(HandleFromValue(answer.section), call.pData, answer.byteCount))
      return TWRC_FAILURE;
    return response.Result();
  }
  platform::Block block =
      platform::BlockAlloc(platform::kBlockMoveable | platform::kBlockZeroInit, answer.byteCount);
  if (!block) return TWRC_FAILURE;
  StoreHandle(call.pData, block);
  return response.Result();
}

void ReleaseCallResources(CallResources& resources) {
  if (resources.transferView) platform::SectionUnmap(resources.transferView);
  if (resources.transferSection) platform::HandleClose(resources.transferSection);
  resources = {};
}

}  // namespace ds
