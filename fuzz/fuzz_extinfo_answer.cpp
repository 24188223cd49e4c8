// Arbitrary answers to an extended image information request from an
// application whose three entries hold items (a value block, an inline
// value, a handle array with two blocks and a NULL). Every answer is
// applied whole or not at all: refused, the entries keep their fields and
// items and every old block lives; applied, every old block is gone and
// what the application then frees by the TWAIN rules is exactly what was
// made. Each input runs twice: without a fault, then with one allocation
// or lock failing, chosen from the input.
//
// Input: the response message.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ds/entry.hpp"
#include "protocol/extinfo_body.hpp"
#include "support/peer.hpp"

namespace {

using peer::Bytes;

void Check(bool holds) {
  if (!holds) __builtin_trap();
}

TW_UINTPTR ItemOf(platform::Block block) { return reinterpret_cast<TW_UINTPTR>(block); }
platform::Block BlockOf(TW_UINTPTR item) { return reinterpret_cast<platform::Block>(item); }

TW_INFO EntryAt(const Bytes& infos, uint32_t i) {
  TW_INFO entry;
  std::memcpy(&entry, infos.data() + 4 + sizeof(TW_INFO) * i, sizeof entry);
  return entry;
}

std::vector<platform::Block> Handles(platform::Block array) {
  const Bytes bytes = native::BlockBytes(array);
  std::vector<platform::Block> handles(bytes.size() / sizeof(TW_HANDLE));
  std::memcpy(handles.data(), bytes.data(), handles.size() * sizeof(TW_HANDLE));
  return handles;
}

// What the application frees: a block for a value over 8 bytes, every
// handle, and a handle array with its elements.
void ReleaseAsTheApplication(const Bytes& infos) {
  for (uint32_t i = 0; i < 3; ++i) {
    const TW_INFO entry = EntryAt(infos, i);
    if (entry.ReturnCode != 0 || entry.Item == 0 || entry.ItemType > TWTY_HANDLE) continue;
    if (entry.ItemType == TWTY_HANDLE && entry.NumItems > 1) {
      const std::vector<platform::Block> handles = Handles(BlockOf(entry.Item));
      Check(handles.size() == entry.NumItems);
      for (platform::Block handle : handles)
        if (handle) platform::BlockFree(handle);
      platform::BlockFree(BlockOf(entry.Item));
    } else if (entry.ItemType == TWTY_HANDLE ||
               protocol::extinfo::ItemSize(entry.ItemType, entry.NumItems) > 8) {
      platform::BlockFree(BlockOf(entry.Item));
    }
  }
}

void Run(const Bytes& reply, uint64_t failAt) {
  peer::ResetModule();
  peer::AnswerAlwaysFrom(reply);
  const platform::Block label = native::MakeBlock(Bytes(34, 'L'));
  const platform::Block first = native::MakeBlock(Bytes(20, 'a'));
  const platform::Block last = native::MakeBlock(Bytes(3, 'c'));
  const platform::Block elements[] = {first, nullptr, last};
  const platform::Block array = native::MakeBlock(Bytes(reinterpret_cast<const uint8_t*>(elements),
                                                      reinterpret_cast<const uint8_t*>(elements + 3)));
  const platform::Block old[] = {label, first, last, array};

  Bytes infos(4 + 3 * sizeof(TW_INFO));
  protocol::StoreU32(infos.data(), 3);
  const TW_INFO entries[] = {
      {TWEI_PRINTERTEXT, TWTY_STR32, 1, 0, ItemOf(label)},
      {TWEI_PAGESIDE, TWTY_UINT16, 1, 0, 2},
      {TWEI_BARCODETEXT, TWTY_HANDLE, 3, 0, ItemOf(array)},
  };
  std::memcpy(infos.data() + 4, entries, sizeof entries);
  const Bytes before = infos;
  native::FailCall(failAt);

  const TW_UINT16 result = DS_Entry(nullptr, DG_IMAGE, DAT_EXTIMAGEINFO, MSG_GET, infos.data());

  Check(native::LockedBlocks() == 0);
  size_t oldAlive = 0;
  for (platform::Block block : old) oldAlive += native::IsLiveBlock(block);
  if (infos == before) {
    Check(oldAlive == 4 && native::LiveBlocks() == 4);
    return;
  }
  Check(result != TWRC_FAILURE || (protocol::LoadU32(reply.data() + 164) & 0xFFFF) == TWRC_FAILURE);
  Check(oldAlive == 0);
  ReleaseAsTheApplication(infos);
  Check(native::LiveBlocks() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A read of nothing is the wire tests' case, and the stand-in copies it
  // from a NULL address.
  if (size == 0) return 0;
  if (size > protocol::kMessageLimit) return 0;
  const Bytes reply(data, data + size);
  Run(reply, 0);
  const uint64_t calls = native::FallibleCalls();
  if (calls != 0) Run(reply, 1 + size % calls);
  // The stand-in releases what the input made, so libFuzzer's count of
  // mallocs and frees balances unless something really leaked.
  native::Reset();
  return 0;
}
