// Extended image information as plain C++ values, for the companion: the
// request decoder and the answer encoder over the wire form of
// extinfo_body.hpp. Nothing here knows a pointer width; the companion
// converts entries to its native TW_INFO (allocating its own blocks) after
// decoding and back before encoding.
//
// How the companion uses them:
//   DG_IMAGE / DAT_EXTIMAGEINFO / MSG_GET: DecodeExtImageInfoRequest(the
//     request, its dataOffset) gives the application's entries; only their
//     InfoIDs matter to the question. Fill each entry's fields and item
//     from the backend's answer (Classify(fields) says which item form an
//     entry must have: None → no item; Inline and ValueBlock → a Blob;
//     SingleHandle and HandleArray → a HandleList of NumItems elements) and
//     write the answer body with EncodeExtImageInfoAnswer at the response's
//     dataOffset (normally response::kHeaderSize). Keep the entries in the
//     request's order and number: the data source refuses an answer whose
//     count differs from the application's.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "protocol/extinfo_body.hpp"

namespace protocol::extinfo {

using Blob = std::vector<uint8_t>;
// One element per item of a TWTY_HANDLE entry; nullopt is a NULL handle.
using HandleList = std::vector<std::optional<Blob>>;
// No item data / a value's bytes / a handle entry's elements.
using ItemData = std::variant<std::monostate, Blob, HandleList>;

struct InfoEntry {
  InfoFields fields{};
  ItemData item;
  bool operator==(const InfoEntry&) const = default;
};

// Reads a whole body at `bodyOffset` of `message`. False, with `out`
// untouched, when any count, record, slot or blob leaves the message. A
// record with offset 0 gives no item; otherwise a TWTY_HANDLE record gives
// a HandleList of NumItems elements and any other type a Blob.
bool DecodeExtImageInfoRequest(ByteView message, uint32_t bodyOffset, std::vector<InfoEntry>& out);

// Writes `entries` as a body at `bodyOffset` of `message`, which holds
// `capacity` bytes (at most kMessageLimit is used), and returns the end of
// the last item data: the response's length. Returns 0 when it does not
// fit, or when an entry's item does not have the form its fields classify
// as (see above; a Blob for an Inline entry holds at most 8 bytes, for a
// ValueBlock entry at least ItemSize bytes; a HandleList holds NumItems
// elements), since the data source would refuse such an answer.
uint32_t EncodeExtImageInfoAnswer(uint8_t* message, uint32_t capacity, uint32_t bodyOffset,
                                  const std::vector<InfoEntry>& entries);

}  // namespace protocol::extinfo
