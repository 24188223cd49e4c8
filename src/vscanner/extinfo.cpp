// DAT_EXTIMAGEINFO: the items the scanner knows about the image in hand.
// Values of up to 4 bytes sit in Item; longer ones, and every handle item,
// are blocks the application frees.
#include <cstdio>
#include <cstring>

#include "movable/movable.hpp"
#include "twain/item_sizes.hpp"
#include "vscanner/handlers.hpp"

namespace vscanner {

namespace {

// Staging area for one answer. A filler writes it, then HandleExtImageInfo copies the first `size`
// bytes into Item or a new block, so no value may be larger than `bytes`.
struct Filled {
  TW_UINT16 itemType;
  TW_UINT16 numItems;
  uint8_t bytes[256];
  uint32_t size;  // of the value, all items
};

// A `fieldSize` of 0 sizes the value by the text, without its terminating null; otherwise the
// whole fixed field is handed out, padded with the zeros set here.
void Text(Filled& f, TW_UINT16 type, uint32_t fieldSize, const char* text) {
  f.itemType = type;
  f.numItems = 1;
  std::memset(f.bytes, 0, sizeof f.bytes);
  std::snprintf(reinterpret_cast<char*>(f.bytes), sizeof f.bytes, "%s", text);
  f.size = fieldSize ? fieldSize : uint32_t(std::strlen(text));
}
// Four bytes are stored whatever the type, but only `size` of them are handed on. For TWTY_UINT16
// that is the low half, which comes first in little-endian order.
void Number(Filled& f, TW_UINT16 type, uint32_t value) {
  f.itemType = type;
  f.numItems = 1;
  f.size = type == TWTY_UINT16 ? 2 : 4;
  std::memcpy(f.bytes, &value, 4);
}

// Shared by the length and the text entries so that the two agree. With duplex on, imageIndex 3 is
// sheet 2, side 2: "ORVALE-2-2", 10 characters.
void BarcodeText(const Scanner& s, char (&out)[32]) {
  std::snprintf(out, sizeof out, "ORVALE-%u-%u", unsigned(SheetOf(s, s.imageIndex)),
                unsigned(SideOf(s, s.imageIndex)));
}

using Filler = void (*)(const Scanner&, Filled&);

struct ExtInfo {
  TW_UINT16 id;
  Filler fill;
};

// The order of the rows is the order in which SupportedExtImageInfo lists the identifiers.
constexpr ExtInfo kExtInfo[] = {
    {TWEI_BARCODECOUNT, [](const Scanner&, Filled& f) { Number(f, TWTY_UINT32, 1); }},
    {TWEI_BARCODETEXTLENGTH,
     [](const Scanner& s, Filled& f) {
       char text[32];
       BarcodeText(s, text);
       Number(f, TWTY_UINT32, uint32_t(std::strlen(text)));
     }},
    {TWEI_BARCODETEXT,
     [](const Scanner& s, Filled& f) {
       char text[32];
       BarcodeText(s, text);
       // TWTY_HANDLE forces a block however short the text is. The block has no terminating null,
       // so a reader needs TWEI_BARCODETEXTLENGTH to find the end.
       Text(f, TWTY_HANDLE, 0, text);
     }},
    {TWEI_DOCUMENTNUMBER,
     [](const Scanner& s, Filled& f) { Number(f, TWTY_UINT32, SheetOf(s, s.imageIndex)); }},
    {TWEI_PAGENUMBER, [](const Scanner& s, Filled& f) { Number(f, TWTY_UINT32, s.imageIndex + 1); }},
    {TWEI_FRAMENUMBER, [](const Scanner&, Filled& f) { Number(f, TWTY_UINT32, 1); }},
    {TWEI_FRAME,
     [](const Scanner& s, Filled& f) {
       f.itemType = TWTY_FRAME;
       f.numItems = 1;
       f.size = sizeof(TW_FRAME);
       const Fix fields[4] = {s.settings.frame.left, s.settings.frame.top, s.settings.frame.right,
                              s.settings.frame.bottom};
       // Left, top, right and bottom land at offsets 0, 4, 8 and 12. The 16 bytes exceed what Item
       // takes, so a frame goes out as a block.
       for (int i = 0; i < 4; ++i) {
         const TW_FIX32 fix = fix32::ToFix(fields[i]);
         std::memcpy(f.bytes + 4 * i, &fix, 4);
       }
     }},
    {TWEI_PIXELFLAVOR, [](const Scanner&, Filled& f) { Number(f, TWTY_UINT16, TWPF_CHOCOLATE); }},
    {TWEI_PAGESIDE, [](const Scanner& s, Filled& f) { Number(f, TWTY_UINT16, SideOf(s, s.imageIndex)); }},
    {TWEI_PRINTERTEXT,
     [](const Scanner& s, Filled& f) {
       char text[96];
       std::snprintf(text, sizeof text, "Orvale virtual scanner: sheet %u side %u image %u",
                     unsigned(SheetOf(s, s.imageIndex)), unsigned(SideOf(s, s.imageIndex)),
                     unsigned(s.imageIndex + 1));
       Text(f, TWTY_STR255, sizeof(TW_STR255), text);
     }},
};

// An answered entry whose Item is a block rather than the value itself.
bool HoldsBlock(const TW_INFO& info) {
  // Decides where a value goes and, after a failure, which earlier entries own a block. One
  // TWTY_UINT32 is 4 bytes and stays in Item; a TWTY_FRAME is 16 and does not.
  if (info.ReturnCode != TWRC_SUCCESS) return false;
  if (info.ItemType == TWTY_HANDLE) return true;
  return twain::NativeItemSize(info.ItemType) * uint32_t(info.NumItems) > 4;
}

const ExtInfo* Find(TW_UINT16 id) {
  for (const ExtInfo& e : kExtInfo)
    if (e.id == id) return &e;
  return nullptr;
}

}  // namespace

uint32_t SupportedExtImageInfo(TW_UINT16* out, uint32_t capacity) {
  uint32_t count = 0;
  // Identifiers beyond `capacity` are dropped without notice; the result is the number written,
  // not the number known.
  for (const ExtInfo& e : kExtInfo)
    if (count < capacity) out[count++] = e.id;
  return count;
}

// Every entry is answered, with TWRC_INFONOTSUPPORTED for the unknown ones;
// the triplet fails only when a block cannot be made, and then hands out
// none.
TW_UINT16 HandleExtImageInfo(Scanner& s, const Call& call) {
  if (!s.settings.extImageInfo) return Fail(s, TWCC_SEQERROR);
  auto* ext = static_cast<TW_EXTIMAGEINFO*>(call.pData);
  TW_INFO* infos = ext->Info;
  const TW_UINT32 count = ext->NumInfos;
  for (TW_UINT32 i = 0; i < count; ++i) {
    TW_INFO& info = infos[i];
    const ExtInfo* row = Find(info.InfoID);
    // Cleared first because a short value overwrites only its own 2 or 4 bytes, and an unsupported
    // entry none.
    info.Item = 0;
    if (!row) {
      info.ItemType = 0;
      info.NumItems = 0;
      info.ReturnCode = TWRC_INFONOTSUPPORTED;
      continue;
    }
    Filled filled{};
    row->fill(s, filled);
    info.ItemType = filled.itemType;
    info.NumItems = filled.numItems;
    info.ReturnCode = TWRC_SUCCESS;
    if (!HoldsBlock(info)) {
      std::memcpy(&info.Item, filled.bytes, filled.size);
      continue;
    }
    TW_HANDLE block = movable::Alloc(filled.size);
    movable::Locked bytes(block);
    // Testing the lock catches a failed allocation and a failed lock alike.
    if (!bytes) {
      movable::Free(block);
      // Entries before `i` were answered in this call, so their type, count and return code are
      // reliable input for HoldsBlock. Entry `i` itself still has Item 0.
      for (TW_UINT32 j = 0; j < i; ++j) {
        if (HoldsBlock(infos[j])) movable::Free(reinterpret_cast<TW_HANDLE>(infos[j].Item));
        infos[j].Item = 0;
      }
      return Fail(s, TWCC_LOWMEMORY);
    }
    std::memcpy(bytes.bytes(), filled.bytes, filled.size);
    info.Item = reinterpret_cast<TW_UINTPTR>(block);
  }
  return TWRC_SUCCESS;
}

}  // namespace vscanner
