// The TWAIN structures whose layout differs between 64-bit and 32-bit
// Windows, as data: for each, every field's offset and size on both widths
// and the rule by which it crosses from one width to the other. Everything
// not listed here (identities, container headers, image info and layout,
// memory set-up, pending transfers, status, file set-up, palettes, the
// transfer group) is byte-identical on both widths; twain.hpp checks those
// sizes on every build.
//
// The wire between the data source and the companion uses the 64-bit
// layouts. A companion of the other width converts each structure with
// Convert() between the wire's bytes and its native ones, then fills the
// Local fields with its own pointers and handles. Every build checks the
// column of its own width against its compiler's layouts (widths.cpp), so
// the 32-bit build confirms the 32-bit column and the native build can test
// both widths as plain bytes.
//
// Where the traps of a 32-bit driver are handled:
//   - containers holding TWTY_HANDLE (8 bytes per item on the wire, 4 in a
//     32-bit driver): the capability container codec (container_codec.hpp),
//     whose handle width is a parameter;
//   - calling convention: TW_CALLINGSTYLE (twain.hpp) makes every entry,
//     callback and memory function __stdcall on 32-bit Windows;
//   - WOW64: a 32-bit process that loads TWAINDSM.dll gets SysWOW64's, and
//     its sources live under twain_32: TW_SOURCE_FOLDER (twain.hpp), used by
//     the DSM stand-in and twscan; a file transfer's name in the 64-bit
//     application's System32 reaches the 32-bit driver as Sysnative
//     (companion/exchanges/file_redirection.hpp);
//   - thread affinity, memory functions and status origin are the driver
//     host's: every driver call on its TWAIN thread, every block it is
//     handed locked and freed with the DSM's functions, and DAT_STATUS asked
//     of the DSM (pDest NULL) when the DSM, not the driver, failed a call.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/bytes.hpp"

namespace protocol::widths {

enum class Width : uint8_t { W64 = 0, W32 = 1 };
constexpr Width kNative = sizeof(void*) == 8 ? Width::W64 : Width::W32;
constexpr unsigned Index(Width width) { return static_cast<unsigned>(width); }

// How a field crosses between the widths.
enum class Rule : uint8_t {
  Copy,      // the same bytes on both widths
  Window,    // a window handle: 32 significant bits, truncated to 32 and
             // sign-extended to 64, as Windows does between its two halves
  Local,     // a pointer or handle of one process: it means nothing in
             // another, so it arrives as 0 and the receiver puts its own
  Value,     // an integer in a pointer-sized field: zero-extended to 64;
             // narrowed only when it fits in 32 bits
  OwnSize,   // the structure's size in its own layout: checked on the way
             // in, rewritten for the other width on the way out
  InfoItem,  // TW_INFO.Item: a Value when the entry's value sits in Item
             // itself, else Local (a handle of the source's process)
};

struct Field {
  const char* name;
  uint16_t offset[2];  // indexed by Width
  uint8_t size[2];
  Rule rule;
};

struct Layout {
  const char* name;
  uint16_t size[2];
  std::span<const Field> fields;
};

// ---- The tables (twain-notes B1, packed to 2 bytes) ----------------------------------
inline constexpr Field kUserInterfaceFields[] = {
    {"ShowUI", {0, 0}, {2, 2}, Rule::Copy},
    {"ModalUI", {2, 2}, {2, 2}, Rule::Copy},
    {"hParent", {4, 4}, {8, 4}, Rule::Window},
};
inline constexpr Layout kUserInterface{"TW_USERINTERFACE", {12, 8}, kUserInterfaceFields};

inline constexpr Field kCapabilityFields[] = {
    {"Cap", {0, 0}, {2, 2}, Rule::Copy},
    {"ConType", {2, 2}, {2, 2}, Rule::Copy},
    {"hContainer", {4, 4}, {8, 4}, Rule::Local},
};
inline constexpr Layout kCapability{"TW_CAPABILITY", {12, 8}, kCapabilityFields};

inline constexpr Field kCustomDsDataFields[] = {
    {"InfoLength", {0, 0}, {4, 4}, Rule::Copy},
    {"hData", {4, 4}, {8, 4}, Rule::Local},
};
inline constexpr Layout kCustomDsData{"TW_CUSTOMDSDATA", {12, 8}, kCustomDsDataFields};

inline constexpr Field kMemoryFields[] = {
    {"Flags", {0, 0}, {4, 4}, Rule::Copy},
    {"Length", {4, 4}, {4, 4}, Rule::Copy},
    {"TheMem", {8, 8}, {8, 4}, Rule::Local},
};
inline constexpr Layout kMemory{"TW_MEMORY", {16, 12}, kMemoryFields};

// The memory transfer's TheMem: on the wire's request it carries the
// section's handle, which the companion maps and replaces with its view.
inline constexpr Field kImageMemXferFields[] = {
    {"Compression", {0, 0}, {2, 2}, Rule::Copy},
    {"BytesPerRow", {2, 2}, {4, 4}, Rule::Copy},
    {"Columns", {6, 6}, {4, 4}, Rule::Copy},
    {"Rows", {10, 10}, {4, 4}, Rule::Copy},
    {"XOffset", {14, 14}, {4, 4}, Rule::Copy},
    {"YOffset", {18, 18}, {4, 4}, Rule::Copy},
    {"BytesWritten", {22, 22}, {4, 4}, Rule::Copy},
    {"Memory.Flags", {26, 26}, {4, 4}, Rule::Copy},
    {"Memory.Length", {30, 30}, {4, 4}, Rule::Copy},
    {"Memory.TheMem", {34, 34}, {8, 4}, Rule::Local},
};
inline constexpr Layout kImageMemXfer{"TW_IMAGEMEMXFER", {42, 38}, kImageMemXferFields};

inline constexpr Field kInfoFields[] = {
    {"InfoID", {0, 0}, {2, 2}, Rule::Copy},
    {"ItemType", {2, 2}, {2, 2}, Rule::Copy},
    {"NumItems", {4, 4}, {2, 2}, Rule::Copy},
    {"ReturnCode", {6, 6}, {2, 2}, Rule::Copy},
    {"Item", {8, 8}, {8, 4}, Rule::InfoItem},
};
inline constexpr Layout kInfo{"TW_INFO", {16, 12}, kInfoFields};

// The DSM's entry point and memory functions. DAT_ENTRYPOINT is never
// carried across: each side asks its own DSM, with its own Size.
inline constexpr Field kEntryPointFields[] = {
    {"Size", {0, 0}, {4, 4}, Rule::OwnSize},
    {"DSM_Entry", {4, 4}, {8, 4}, Rule::Local},
    {"DSM_MemAllocate", {12, 8}, {8, 4}, Rule::Local},
    {"DSM_MemFree", {20, 12}, {8, 4}, Rule::Local},
    {"DSM_MemLock", {28, 16}, {8, 4}, Rule::Local},
    {"DSM_MemUnlock", {36, 20}, {8, 4}, Rule::Local},
};
inline constexpr Layout kEntryPoint{"TW_ENTRYPOINT", {44, 24}, kEntryPointFields};

// The callbacks the companion registers with the DSM of its own width.
inline constexpr Field kCallbackFields[] = {
    {"CallBackProc", {0, 0}, {8, 4}, Rule::Local},
    {"RefCon", {8, 4}, {4, 4}, Rule::Copy},
    {"Message", {12, 8}, {2, 2}, Rule::Copy},
};
inline constexpr Layout kCallback{"TW_CALLBACK", {14, 10}, kCallbackFields};

inline constexpr Field kCallback2Fields[] = {
    {"CallBackProc", {0, 0}, {8, 4}, Rule::Local},
    {"RefCon", {8, 4}, {8, 4}, Rule::Value},
    {"Message", {16, 8}, {2, 2}, Rule::Copy},
};
inline constexpr Layout kCallback2{"TW_CALLBACK2", {18, 10}, kCallback2Fields};

// DAT_EVENT's structure; its MSG is the companion's own, never converted.
inline constexpr Field kEventFields[] = {
    {"pEvent", {0, 0}, {8, 4}, Rule::Local},
    {"TWMessage", {8, 4}, {2, 2}, Rule::Copy},
};
inline constexpr Layout kEvent{"TW_EVENT", {10, 6}, kEventFields};

// DAT_IMAGENATIVEXFER's pData points to a TW_HANDLE: the DIB's block, whose
// bytes travel in a section instead.
inline constexpr Field kNativeXferHandleFields[] = {
    {"hDib", {0, 0}, {8, 4}, Rule::Local},
};
inline constexpr Layout kNativeXferHandle{"TW_HANDLE", {8, 4}, kNativeXferHandleFields};

inline constexpr const Layout* kLayouts[] = {
    &kUserInterface, &kCapability, &kCustomDsData, &kMemory, &kImageMemXfer, &kInfo,
    &kEntryPoint,    &kCallback,   &kCallback2,    &kEvent,  &kNativeXferHandle,
};

// ---- Looking at a table ---------------------------------------------------------------------
constexpr const Field* FindField(const Layout& layout, std::string_view name) {
  for (const Field& field : layout.fields)
    if (name == field.name) return &field;
  return nullptr;
}
// The offset of a named field on a width; 0xFFFF when there is no such
// field, which no layout's size reaches, so a check against it fails.
constexpr uint16_t OffsetOf(const Layout& layout, std::string_view name, Width width) {
  const Field* field = FindField(layout, name);
  return field ? field->offset[Index(width)] : 0xFFFF;
}

// True when the fields, in order, cover the structure on both widths with
// no gap and no overlap, and each width-changing rule has the widths it
// converts between.
constexpr bool Tiles(const Layout& layout) {
  for (unsigned w = 0; w < 2; ++w) {
    uint32_t at = 0;
    for (const Field& field : layout.fields) {
      if (field.offset[w] != at) return false;
      at += field.size[w];
    }
    if (at != layout.size[w]) return false;
  }
  for (const Field& field : layout.fields) {
    const bool same = field.size[0] == field.size[1];
    const bool pointerPair = field.size[0] == 8 && field.size[1] == 4;
    const bool converts = field.rule != Rule::Copy && field.rule != Rule::OwnSize;
    if (converts ? !pointerPair : !same) return false;
    if (field.rule == Rule::OwnSize && field.size[0] != 4) return false;
  }
  return true;
}

// ---- Converting --------------------------------------------------------------------------------
// Converts one structure from its layout on `from`, at the start of `in`,
// to its layout on `to` at `out`, which holds `capacity` bytes; returns the
// bytes written. Refuses, returning 0 and writing nothing, when `in` is
// shorter than the source layout, `out` cannot hold the target layout, an
// OwnSize field is not the source layout's size, or a Value does not fit.
// Bytes of `in` past the source layout are not read.
uint32_t Convert(const Layout& layout, Width from, ByteView in, Width to, uint8_t* out,
                 uint32_t capacity);

// TW_EXTIMAGEINFO: NumInfos (u32), then that many TW_INFO records.
constexpr uint32_t kExtImageInfoCount = 4;
constexpr uint64_t ExtImageInfoSize(Width width, uint64_t numInfos) {
  return kExtImageInfoCount + numInfos * kInfo.size[Index(width)];
}
// Converts a whole TW_EXTIMAGEINFO, each record by kInfo; refuses like
// Convert, also when NumInfos records do not fit in `in` or in `out`.
uint32_t ConvertExtImageInfo(Width from, ByteView in, Width to, uint8_t* out, uint32_t capacity);

}  // namespace protocol::widths
