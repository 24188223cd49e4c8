// Extended image information: the question is the InfoIDs; the backend
// fills fresh entries, and every block it hands back is read into the
// answer and freed.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "companion/exchanges/exchange.hpp"
#include "protocol/extinfo_entries.hpp"

namespace companion {

namespace {

namespace req = protocol::request;
namespace rsp = protocol::response;

// In the backend's own TW_INFO a value of more than 4 bytes is a block, on
// either width (the wire keeps up to 8 inline).
constexpr uint32_t kNativeInlineLimit = 4;

void FreeNativeItem(const TW_INFO& info) {
  using protocol::extinfo::ItemKind;
  const ItemKind kind = protocol::extinfo::Classify(
      {info.InfoID, info.ItemType, info.NumItems, info.ReturnCode});
  const bool nativeBlock =
      kind == ItemKind::ValueBlock ||
      (kind == ItemKind::Inline &&
       protocol::extinfo::ItemSize(info.ItemType, info.NumItems) > kNativeInlineLimit);
  TW_HANDLE item = reinterpret_cast<TW_HANDLE>(info.Item);
  if (!item) return;
  if (kind == ItemKind::HandleArray) {
    LockedBlock array(item);
    const size_t count = std::min<size_t>(info.NumItems, array.size() / sizeof(TW_HANDLE));
    for (size_t j = 0; j < count; ++j) {
      TW_HANDLE element;
      std::memcpy(&element, array.bytes() + j * sizeof element, sizeof element);
      if (element) BlockFree(element);
    }
  }
  if (nativeBlock || kind == ItemKind::SingleHandle || kind == ItemKind::HandleArray)
    BlockFree(item);
}

protocol::extinfo::Blob BlockBytes(TW_HANDLE block) {
  LockedBlock bytes(block);
  if (!bytes) return {};
  return protocol::extinfo::Blob(bytes.bytes(), bytes.bytes() + bytes.size());
}

protocol::extinfo::InfoEntry EntryOf(const TW_INFO& info) {
  using protocol::extinfo::ItemKind;
  protocol::extinfo::InfoEntry entry;
  entry.fields = {info.InfoID, info.ItemType, info.NumItems, info.ReturnCode};
  const uint32_t size = protocol::extinfo::ItemSize(info.ItemType, info.NumItems);
  TW_HANDLE item = reinterpret_cast<TW_HANDLE>(info.Item);
  switch (protocol::extinfo::Classify(entry.fields)) {
    case ItemKind::None:
      break;
    case ItemKind::Inline:
      if (size <= kNativeInlineLimit) {
        entry.item = protocol::extinfo::Blob(reinterpret_cast<const uint8_t*>(&info.Item),
                                             reinterpret_cast<const uint8_t*>(&info.Item) + size);
      } else {
        protocol::extinfo::Blob blob = BlockBytes(item);
        blob.resize(size);
        entry.item = blob;
      }
      break;
    case ItemKind::ValueBlock: {
      protocol::extinfo::Blob blob = BlockBytes(item);
      if (blob.size() < size) blob.resize(size);
      entry.item = blob;
      break;
    }
    case ItemKind::SingleHandle:
      entry.item = protocol::extinfo::HandleList{
          item ? std::optional(BlockBytes(item)) : std::nullopt};
      break;
    case ItemKind::HandleArray: {
      protocol::extinfo::HandleList list(info.NumItems);
      LockedBlock array(item);
      const size_t count = std::min<size_t>(info.NumItems, array.size() / sizeof(TW_HANDLE));
      for (size_t j = 0; j < count; ++j) {
        TW_HANDLE element;
        std::memcpy(&element, array.bytes() + j * sizeof element, sizeof element);
        if (element) list[j] = BlockBytes(element);
      }
      entry.item = list;
      break;
    }
  }
  return entry;
}

}  // namespace

void ExchangeExtImageInfo(Companion& c, const Route&, const Request& r, Answer& a) {
  std::vector<protocol::extinfo::InfoEntry> entries;
  if (!protocol::extinfo::DecodeExtImageInfoRequest(r.message, req::kHeaderSize, entries)) {
    a.malformed = "extended image information body does not hold together";
    return;
  }
  const size_t count = entries.size();
  std::vector<uint8_t> storage(offsetof(TW_EXTIMAGEINFO, Info) + sizeof(TW_INFO) * std::max<size_t>(count, 1));
  auto* ext = reinterpret_cast<TW_EXTIMAGEINFO*>(storage.data());
  ext->NumInfos = TW_UINT32(count);
  for (size_t i = 0; i < count; ++i) {
    TW_INFO info{};
    info.InfoID = entries[i].fields.infoId;
    info.ItemType = entries[i].fields.itemType;
    info.NumItems = entries[i].fields.numItems;
    info.ReturnCode = TWRC_INFONOTSUPPORTED;
    std::memcpy(&ext->Info[i], &info, sizeof info);
  }
  a.rc = Call(c, r, ext);
  std::vector<protocol::extinfo::InfoEntry> answered(count);
  for (size_t i = 0; i < count; ++i) {
    TW_INFO info;
    std::memcpy(&info, &ext->Info[i], sizeof info);
    if (a.rc != TWRC_FAILURE) answered[i] = EntryOf(info);
    FreeNativeItem(info);
  }
  a.details.Add("%u entries", unsigned(count));
  if (a.rc == TWRC_FAILURE) return;
  const uint32_t end = protocol::extinfo::EncodeExtImageInfoAnswer(
      a.body - rsp::kHeaderSize, protocol::kMessageLimit, rsp::kHeaderSize, answered);
  if (end == 0) return void(a.FailHere(TWCC_LOWMEMORY));
  a.bodyLength = end - rsp::kHeaderSize;
  a.hasBody = true;
}

}  // namespace companion
