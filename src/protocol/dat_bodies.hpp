// What the bodies of each DAT hold, for both ends of the pipes: one row per
// DG / DAT that the data source knows. The data source sizes the caller's
// structure and its fixed request bodies from it; the companion checks the
// request bodies against it and never answers more than the prefix the
// application may receive.
//
// Sizes are those of the 64-bit layouts, the wire's, whatever the width of
// the process that reads them. A row of kind Structure has the same layout
// on both widths (nothing in it is a pointer or a handle); the kinds with
// pointers or handles have codecs of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "twain/twain.hpp"

namespace protocol::body {

enum class Kind : uint8_t {
  Local,          // answered by the data source itself, never sent
  Structure,      // the caller's structure, byte for byte, both ways
  UserInterface,  // TW_USERINTERFACE: hParent is a window of the application's
  EntryPoint,     // TW_ENTRYPOINT: the application's DSM pointers; nothing comes back
  Capability,     // capability_body.hpp, container_codec.hpp
  CustomData,     // capability_body.hpp
  MemXfer,        // transfer_body.hpp
  NativeXfer,     // transfer_body.hpp; the caller's structure is a TW_HANDLE
  FileXfer,       // no structure, no bodies
  ExtImageInfo,   // extinfo_body.hpp; the structure is NumInfos, its entries follow
};

struct DatBody {
  uint32_t key;           // DG << 16 | DAT
  Kind kind;
  uint32_t structure;     // bytes of the caller's structure; 0: it has none
  // The bytes at the structure's start that an answer may lay over the
  // caller's, by the data source's default copy; 0 where the answer has a
  // format of its own, or none. Shorter than the structure where a field
  // belongs to the application alone (hParent, TheMem).
  uint32_t answerPrefix;
  // MSG_SET's structure is the application's input, left as it gave it:
  // the answer carries no body, so that the default copy cannot replace
  // what the application wrote (a file name the data source made absolute
  // on its way out).
  bool setIsInput;
};

constexpr uint32_t Key(uint32_t dg, uint16_t dat) { return dg << 16 | dat; }

inline constexpr DatBody kDatBodies[] = {
    {Key(DG_CONTROL, DAT_CAPABILITY), Kind::Capability, 12, 0, false},
    {Key(DG_CONTROL, DAT_EVENT), Kind::Local, 10, 0, false},
    {Key(DG_CONTROL, DAT_IDENTITY), Kind::Structure, 156, 156, false},
    {Key(DG_CONTROL, DAT_PENDINGXFERS), Kind::Structure, 6, 6, false},
    {Key(DG_CONTROL, DAT_SETUPMEMXFER), Kind::Structure, 12, 12, false},
    {Key(DG_CONTROL, DAT_SETUPFILEXFER), Kind::Structure, 260, 260, true},
    {Key(DG_CONTROL, DAT_STATUS), Kind::Structure, 4, 4, false},
    {Key(DG_CONTROL, DAT_STATUSUTF8), Kind::Local, 16, 0, false},
    {Key(DG_CONTROL, DAT_USERINTERFACE), Kind::UserInterface, 12, 4, false},  // to hParent
    {Key(DG_CONTROL, DAT_XFERGROUP), Kind::Structure, 4, 4, true},
    {Key(DG_CONTROL, DAT_CUSTOMDSDATA), Kind::CustomData, 12, 0, false},
    {Key(DG_CONTROL, DAT_ENTRYPOINT), Kind::EntryPoint, 44, 0, false},
    {Key(DG_IMAGE, DAT_IMAGEINFO), Kind::Structure, 42, 42, false},
    {Key(DG_IMAGE, DAT_IMAGELAYOUT), Kind::Structure, 28, 28, true},
    {Key(DG_IMAGE, DAT_IMAGEMEMXFER), Kind::MemXfer, 42, 34, false},  // to TheMem
    {Key(DG_IMAGE, DAT_IMAGENATIVEXFER), Kind::NativeXfer, 8, 0, false},
    {Key(DG_IMAGE, DAT_IMAGEFILEXFER), Kind::FileXfer, 0, 0, false},
    {Key(DG_IMAGE, DAT_PALETTE8), Kind::Structure, 1028, 1028, true},
    {Key(DG_IMAGE, DAT_EXTIMAGEINFO), Kind::ExtImageInfo, 4, 0, false},
};

// The row of a triplet key (bits of DG above 15 take no part), or NULL.
constexpr const DatBody* Find(uint32_t key) {
  for (const DatBody& row : kDatBodies)
    if (row.key == key) return &row;
  return nullptr;
}

constexpr uint32_t StructureSize(uint32_t key) {
  const DatBody* row = Find(key);
  return row ? row->structure : 0;
}

// The table holds together: one row per DAT, no prefix past its
// structure, and only the caller's own structures are left alone on
// MSG_SET.
constexpr bool Consistent() {
  for (size_t i = 0; i < std::size(kDatBodies); ++i) {
    const DatBody& row = kDatBodies[i];
    if (row.answerPrefix > row.structure) return false;
    if (row.setIsInput && row.kind != Kind::Structure) return false;
    for (size_t j = 0; j < i; ++j)
      if (kDatBodies[j].key == row.key) return false;
  }
  return true;
}
static_assert(Consistent(), "the body table does not hold together");

#if UINTPTR_MAX == UINT64_MAX
// On 64-bit the wire layouts are the native ones, which is what lets the
// data source copy bodies over the caller's structures.
static_assert(StructureSize(Key(DG_CONTROL, DAT_CAPABILITY)) == sizeof(TW_CAPABILITY) &&
              StructureSize(Key(DG_CONTROL, DAT_EVENT)) == sizeof(TW_EVENT) &&
              StructureSize(Key(DG_CONTROL, DAT_IDENTITY)) == sizeof(TW_IDENTITY) &&
              StructureSize(Key(DG_CONTROL, DAT_PENDINGXFERS)) == sizeof(TW_PENDINGXFERS) &&
              StructureSize(Key(DG_CONTROL, DAT_SETUPMEMXFER)) == sizeof(TW_SETUPMEMXFER) &&
              StructureSize(Key(DG_CONTROL, DAT_SETUPFILEXFER)) == sizeof(TW_SETUPFILEXFER) &&
              StructureSize(Key(DG_CONTROL, DAT_STATUS)) == sizeof(TW_STATUS) &&
              StructureSize(Key(DG_CONTROL, DAT_STATUSUTF8)) == sizeof(TW_STATUSUTF8) &&
              StructureSize(Key(DG_CONTROL, DAT_USERINTERFACE)) == sizeof(TW_USERINTERFACE) &&
              Find(Key(DG_CONTROL, DAT_USERINTERFACE))->answerPrefix ==
                  offsetof(TW_USERINTERFACE, hParent) &&
              StructureSize(Key(DG_CONTROL, DAT_XFERGROUP)) == sizeof(TW_UINT32) &&
              StructureSize(Key(DG_CONTROL, DAT_CUSTOMDSDATA)) == sizeof(TW_CUSTOMDSDATA) &&
              StructureSize(Key(DG_CONTROL, DAT_ENTRYPOINT)) == sizeof(TW_ENTRYPOINT) &&
              StructureSize(Key(DG_IMAGE, DAT_IMAGEINFO)) == sizeof(TW_IMAGEINFO) &&
              StructureSize(Key(DG_IMAGE, DAT_IMAGELAYOUT)) == sizeof(TW_IMAGELAYOUT) &&
              StructureSize(Key(DG_IMAGE, DAT_IMAGEMEMXFER)) == sizeof(TW_IMAGEMEMXFER) &&
              Find(Key(DG_IMAGE, DAT_IMAGEMEMXFER))->answerPrefix ==
                  offsetof(TW_IMAGEMEMXFER, Memory) + offsetof(TW_MEMORY, TheMem) &&
              StructureSize(Key(DG_IMAGE, DAT_IMAGENATIVEXFER)) == sizeof(TW_HANDLE) &&
              StructureSize(Key(DG_IMAGE, DAT_PALETTE8)) == sizeof(TW_PALETTE8) &&
              StructureSize(Key(DG_IMAGE, DAT_EXTIMAGEINFO)) == offsetof(TW_EXTIMAGEINFO, Info),
              "a wire structure differs from its 64-bit layout");
#endif

}  // namespace protocol::body
