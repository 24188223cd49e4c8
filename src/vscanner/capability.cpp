// DAT_CAPABILITY: one table row per capability names its item type, the
// container MSG_GET answers with, the MSGs it supports, how to describe its
// values from the settings and how to set it. CAP_SUPPORTEDCAPS is the
// table's own list.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "movable/movable.hpp"
#include "protocol/bytes.hpp"
#include "protocol/container_view.hpp"
#include "twain/item_sizes.hpp"
#include "vscanner/handlers.hpp"

namespace vscanner {

namespace {

using protocol::LoadU32;
using protocol::StoreU32;

// Bounds every list in Values and the key buffers handed to the lookups below. The table of
// capabilities must fit too, as a static_assert checks.
constexpr uint32_t kMaxItems = 64;

using twain::NativeItemSize;

// One item's bytes as they stand in a container (at most a TW_FRAME).
struct Item {
  uint8_t bytes[16];
  static Item Of(uint32_t bits) {
    Item item{};
    StoreU32(item.bytes, bits);
    return item;
  }
  static Item Of(const FixFrame& f) {
    Item item{};
    const Fix fields[4] = {f.left, f.top, f.right, f.bottom};
    for (int i = 0; i < 4; ++i) StoreU32(item.bytes + 4 * i, fix32::ToBits(fields[i]));
    return item;
  }
  uint32_t Bits(TW_UINT16 type) const {
    const uint32_t size = NativeItemSize(type);
    const uint32_t bits = LoadU32(bytes);
    return size >= 4 ? bits : bits & ((1u << (8 * size)) - 1);
  }
  FixFrame Frame() const {
    return {fix32::FromBits(LoadU32(bytes)), fix32::FromBits(LoadU32(bytes + 4)),
            fix32::FromBits(LoadU32(bytes + 8)), fix32::FromBits(LoadU32(bytes + 12))};
  }
};

// What a capability offers now: a list (enumeration or array) or a range,
// with its current and default values.
struct Values {
  // Stays 0 for ranges, and may stay 0 for one-values, whose containers are written from current
  // alone.
  uint32_t count = 0;
  Item items[kMaxItems];
  Item current{}, fallback{};
  // Raw FIX32 bits, used only when the container is a TWON_RANGE.
  uint32_t rangeMin = 0, rangeMax = 0, rangeStep = 0;

  // Items beyond kMaxItems are dropped without notice, so a list that could grow past it needs its
  // own check, as the capability table has.
  void Add(const Item& item) {
    if (count < kMaxItems) items[count++] = item;
  }
  // Enumeration containers carry positions, not values, for current and default. A value that is
  // not in the list yields 0, the first item.
  uint32_t IndexOf(const Item& item) const {
    for (uint32_t i = 0; i < count; ++i)
      if (std::memcmp(items[i].bytes, item.bytes, sizeof item.bytes) == 0) return i;
    return 0;
  }
};

template <typename T, size_t N>
void List(Values& v, const T (&offered)[N], uint32_t current, uint32_t fallback) {
  for (T value : offered) v.Add(Item::Of(uint32_t(value)));
  v.current = Item::Of(current);
  v.fallback = Item::Of(fallback);
}
void Single(Values& v, uint32_t value) {
  v.Add(Item::Of(value));
  v.current = v.fallback = Item::Of(value);
}
void FixRange(Values& v, int32_t lo, int32_t hi, Fix current, Fix fallback) {
  v.rangeMin = fix32::ToBits(fix32::FromInt(lo));
  v.rangeMax = fix32::ToBits(fix32::FromInt(hi));
  v.rangeStep = fix32::ToBits(fix32::FromInt(1));
  v.current = Item::Of(fix32::ToBits(current));
  v.fallback = Item::Of(fix32::ToBits(fallback));
}

// Compares at 32 bits, so a value too large for the setting is refused before a setter narrows it.
template <typename T, size_t N>
bool Offered(const T (&offered)[N], uint32_t value) {
  return std::find(std::begin(offered), std::end(offered), value) != std::end(offered);
}

constexpr uint16_t kFalseTrue[] = {0, 1};
Settings Defaults() { return DefaultSettings(); }

// ---- Setters ----------------------------------------------------------------------------
using Setter = TW_UINT16 (*)(Scanner&, const Item&, TW_UINT16 type);

// Accepts only values from the same list that DescribeListed offers. Both take the list as a
// template argument, so a table row must name the same one twice.
template <uint16_t Settings::*Field, const auto& Offer>
TW_UINT16 SetListed(Scanner& s, const Item& item, TW_UINT16 type) {
  const uint32_t value = item.Bits(type);
  if (!Offered(Offer, value)) return Fail(s, TWCC_BADVALUE);
  s.settings.*Field = uint16_t(value);
  return TWRC_SUCCESS;
}

// A FIX32 setting on a whole-number range: out-of-range or fractional
// values are brought to the nearest step and reported.
template <Fix Settings::*Field, int32_t Lo, int32_t Hi>
TW_UINT16 SetRanged(Scanner& s, const Item& item, TW_UINT16) {
  const Fix asked = fix32::FromBits(item.Bits(TWTY_FIX32));
  const Fix kept = fix32::FromInt(std::clamp(RoundFix(asked), Lo, Hi));
  s.settings.*Field = kept;
  return kept == asked ? TWRC_SUCCESS : TWRC_CHECKSTATUS;
}

TW_UINT16 SetXferCount(Scanner& s, const Item& item, TW_UINT16 type) {
  // Bits gives 0xFFFF for -1, and the cast back to int16_t restores the sign. -1, which in TWAIN
  // means any number of images, and positive counts pass; 0 and anything below -1 are refused.
  const int16_t count = int16_t(item.Bits(type) & 0xFFFF);
  if (count == 0 || count < -1) return Fail(s, TWCC_BADVALUE);
  s.settings.xferCount = count;
  return TWRC_SUCCESS;
}

TW_UINT16 SetUnits(Scanner& s, const Item& item, TW_UINT16 type) {
  const uint32_t units = item.Bits(type);
  if (!Offered(kUnits, units)) return Fail(s, TWCC_BADVALUE);
  // The frame is converted while settings.units still holds the old unit. Were the new unit stored
  // first, the old one would be lost and the frame's numbers misread.
  s.settings.frame = ConvertFrame(s.settings.frame, s.settings.units, uint16_t(units), s.settings);
  s.settings.units = uint16_t(units);
  return TWRC_SUCCESS;
}

// The frame keeps its place on the glass when a pixel-unit frame meets a
// new resolution.
template <uint32_t Settings::*Field>
TW_UINT16 SetResolution(Scanner& s, const Item& item, TW_UINT16) {
  const Fix asked = fix32::FromBits(item.Bits(TWTY_FIX32));
  if (asked <= 0) return Fail(s, TWCC_BADVALUE);
  // Widened: any positive TW_FIX32 may be asked for.
  const auto distance = [asked](uint32_t dpi) {
    return std::abs(int64_t(fix32::FromInt(int32_t(dpi))) - asked);
  };
  uint32_t best = kResolutions[0];
  for (uint32_t dpi : kResolutions)
    if (distance(dpi) < distance(best)) best = dpi;
  Settings next = s.settings;
  next.*Field = best;
  if (s.settings.units == TWUN_PIXELS) {
    next.frame = ConvertFrame(ConvertFrame(s.settings.frame, TWUN_PIXELS, TWUN_INCHES, s.settings),
                              TWUN_INCHES, TWUN_PIXELS, next);
  }
  s.settings = next;
  return asked == fix32::FromInt(int32_t(best)) ? TWRC_SUCCESS : TWRC_CHECKSTATUS;
}

// The depth follows from the pixel type and cannot be chosen on its own: setting the depth already
// in force succeeds and changes nothing, and any other is refused.
TW_UINT16 SetBitDepth(Scanner& s, const Item& item, TW_UINT16 type) {
  return item.Bits(type) == BitDepthOf(s.settings.pixelType) ? TWRC_SUCCESS
                                                             : Fail(s, TWCC_BADVALUE);
}

// For capabilities with one possible value. MSG_RESET also passes through here with the default,
// which is that same value, and so succeeds.
TW_UINT16 SetFixedValue(Scanner& s, const Item& item, TW_UINT16 type, uint32_t only) {
  return item.Bits(type) == only ? TWRC_SUCCESS : Fail(s, TWCC_BADVALUE);
}

}  // namespace

// Also used by DAT_IMAGELAYOUT: a frame within the glass, in the current
// units; one beyond it is cut to the glass and reported.
TW_UINT16 SetFrame(Scanner& s, const FixFrame& asked) {
  // An empty or inverted frame is refused before any cutting, so that it is not mistaken for one
  // that merely lies off the glass.
  if (asked.left >= asked.right || asked.top >= asked.bottom) return Fail(s, TWCC_BADVALUE);
  const FixFrame bed = SizeFrame(TWSS_NONE, s.settings.units, s.settings);
  FixFrame kept{std::max(asked.left, 0), std::max(asked.top, 0), std::min(asked.right, bed.right),
                std::min(asked.bottom, bed.bottom)};
  // A frame wholly off the glass turns inside out when cut: with a bed 8 units wide, left 10 and
  // right 12 become left 10 and right 8. It is refused here, before any setting has changed.
  if (kept.left >= kept.right || kept.top >= kept.bottom) return Fail(s, TWCC_BADVALUE);
  s.settings.frame = kept;
  // The named size must agree with the frame, so it is worked out again from the kept one:
  // TWSS_NONE unless the frame matches US Letter or A4 exactly in the current units.
  s.settings.supportedSize = TWSS_NONE;
  for (uint16_t size : {TWSS_USLETTER, TWSS_A4})
    if (SizeFrame(size, s.settings.units, s.settings) == kept) s.settings.supportedSize = size;
  return kept == asked ? TWRC_SUCCESS : TWRC_CHECKSTATUS;
}

namespace {

// Gives SetFrame the signature the table needs; a frame item is read whole, not through Bits.
TW_UINT16 SetFrames(Scanner& s, const Item& item, TW_UINT16) { return SetFrame(s, item.Frame()); }

TW_UINT16 SetSupportedSize(Scanner& s, const Item& item, TW_UINT16 type) {
  const uint32_t size = item.Bits(type);
  if (!Offered(kSupportedSizes, size)) return Fail(s, TWCC_BADVALUE);
  // A named size replaces the frame, while TWSS_NONE only drops the name and leaves the frame as
  // it is.
  if (size != TWSS_NONE) s.settings.frame = SizeFrame(uint16_t(size), s.settings.units, s.settings);
  s.settings.supportedSize = uint16_t(size);
  return TWRC_SUCCESS;
}

// ---- The table ------------------------------------------------------------------------------
using Describer = void (*)(const Scanner&, Values&);

// One row of the table. describe fills an empty Values from the present settings, and set takes an
// item of this row's type; HandleCapability does the rest without knowing the capability.
struct Capability {
  TW_UINT16 cap;
  TW_UINT16 type;
  TW_UINT16 shape;  // the container of MSG_GET
  TW_INT32 support;
  Describer describe;
  Setter set;  // NULL: read-only
};

// These flags add up to 0x0D, and with SET and RESET to 0x1F, the two combinations that
// CapabilitiesWellFormed asks for.
constexpr TW_INT32 kReadOnly = TWQC_GET | TWQC_GETCURRENT | TWQC_GETDEFAULT;
constexpr TW_INT32 kSettable = kReadOnly | TWQC_SET | TWQC_RESET;

// Declared ahead because the table points to it while its body walks the table.
void DescribeSupportedCaps(const Scanner&, Values&);
// The buffer holds as many keys as Values can, so no key written to it is lost in Add.
void DescribeSupportedDats(const Scanner&, Values& v) {
  TW_UINT32 keys[kMaxItems];
  const uint32_t count = SupportedDats(keys, kMaxItems);
  for (uint32_t i = 0; i < count; ++i) v.Add(Item::Of(keys[i]));
}
void DescribeSupportedExtInfo(const Scanner&, Values& v) {
  TW_UINT16 ids[kMaxItems];
  const uint32_t count = SupportedExtImageInfo(ids, kMaxItems);
  for (uint32_t i = 0; i < count; ++i) v.Add(Item::Of(ids[i]));
}

template <uint16_t Settings::*Field>
void DescribeBool(const Scanner& s, Values& v) {
  List(v, kFalseTrue, s.settings.*Field, Defaults().*Field);
}
template <uint16_t Settings::*Field, const auto& Offer>
void DescribeListed(const Scanner& s, Values& v) {
  List(v, Offer, s.settings.*Field, Defaults().*Field);
}
template <uint32_t Value>
void DescribeSingle(const Scanner&, Values& v) {
  Single(v, Value);
}
template <uint32_t Settings::*Field>
void DescribeResolution(const Scanner& s, Values& v) {
  for (uint32_t dpi : kResolutions) v.Add(Item::Of(fix32::ToBits(fix32::FromInt(int32_t(dpi)))));
  v.current = Item::Of(fix32::ToBits(fix32::FromInt(int32_t(s.settings.*Field))));
  v.fallback = Item::Of(fix32::ToBits(fix32::FromInt(int32_t(Defaults().*Field))));
}
template <Fix Settings::*Field, int32_t Lo, int32_t Hi>
void DescribeRanged(const Scanner& s, Values& v) {
  FixRange(v, Lo, Hi, s.settings.*Field, Defaults().*Field);
}
template <bool Width>
void DescribePhysical(const Scanner& s, Values& v) {
  const Fix size = Width ? MilsToUnits(kBedWidthMils, s.settings.units, s.settings.xResolution)
                         : MilsToUnits(kBedHeightMils, s.settings.units, s.settings.yResolution);
  Single(v, fix32::ToBits(size));
}
template <bool X>
void DescribeNativeResolution(const Scanner&, Values& v) {
  Single(v, fix32::ToBits(fix32::FromInt(kNativeResolution)));
}

constexpr Capability kCapabilities[] = {
    {CAP_XFERCOUNT, TWTY_INT16, TWON_ONEVALUE, kSettable,
     [](const Scanner& s, Values& v) {
       // No list is needed, because this row answers with a one-value. Going through uint16_t
       // keeps -1 as 0xFFFF instead of filling all 32 bits.
       v.current = Item::Of(uint16_t(s.settings.xferCount));
       v.fallback = Item::Of(uint16_t(Defaults().xferCount));
     },
     SetXferCount},
    {ICAP_COMPRESSION, TWTY_UINT16, TWON_ENUMERATION, kSettable, DescribeSingle<TWCP_NONE>,
     [](Scanner& s, const Item& i, TW_UINT16 t) { return SetFixedValue(s, i, t, TWCP_NONE); }},
    {ICAP_PIXELTYPE, TWTY_UINT16, TWON_ENUMERATION, kSettable,
     DescribeListed<&Settings::pixelType, kPixelTypes>, SetListed<&Settings::pixelType, kPixelTypes>},
    {ICAP_UNITS, TWTY_UINT16, TWON_ENUMERATION, kSettable, DescribeListed<&Settings::units, kUnits>,
     SetUnits},
    {ICAP_XFERMECH, TWTY_UINT16, TWON_ENUMERATION, kSettable,
     DescribeListed<&Settings::xferMech, kXferMechs>, SetListed<&Settings::xferMech, kXferMechs>},
    {CAP_FEEDERENABLED, TWTY_BOOL, TWON_ENUMERATION, kSettable, DescribeBool<&Settings::feederEnabled>,
     SetListed<&Settings::feederEnabled, kFalseTrue>},
    {CAP_FEEDERLOADED, TWTY_BOOL, TWON_ENUMERATION, kReadOnly,
     [](const Scanner& s, Values& v) {
       // In a session, paper is left while images are pending or sheets
       // remain after the one in hand: a cancel leaves paper, the last
       // sheet none, so an application can tell the two apart.
       const bool inSession = s.state >= State::Enabled;
       Single(v, inSession ? s.pendingCount != 0 || s.imageIndex + 1 < ImagesAvailable(s)
                           : s.environment.sheets != 0);
     },
     nullptr},
    {CAP_SUPPORTEDCAPS, TWTY_UINT16, TWON_ARRAY, kReadOnly, DescribeSupportedCaps, nullptr},
    {CAP_AUTOFEED, TWTY_BOOL, TWON_ENUMERATION, kSettable, DescribeBool<&Settings::autoFeed>,
     SetListed<&Settings::autoFeed, kFalseTrue>},
    {CAP_INDICATORS, TWTY_BOOL, TWON_ENUMERATION, kSettable, DescribeBool<&Settings::indicators>,
     SetListed<&Settings::indicators, kFalseTrue>},
    {CAP_PAPERDETECTABLE, TWTY_BOOL, TWON_ENUMERATION, kReadOnly, DescribeSingle<1>, nullptr},
    {CAP_UICONTROLLABLE, TWTY_BOOL, TWON_ENUMERATION, kReadOnly, DescribeSingle<1>, nullptr},
    {CAP_DEVICEONLINE, TWTY_BOOL, TWON_ENUMERATION, kReadOnly, DescribeSingle<1>, nullptr},
    {CAP_DUPLEX, TWTY_UINT16, TWON_ONEVALUE, kReadOnly, DescribeSingle<TWDX_1PASSDUPLEX>, nullptr},
    {CAP_DUPLEXENABLED, TWTY_BOOL, TWON_ENUMERATION, kSettable, DescribeBool<&Settings::duplexEnabled>,
     SetListed<&Settings::duplexEnabled, kFalseTrue>},
    {CAP_ENABLEDSUIONLY, TWTY_BOOL, TWON_ENUMERATION, kReadOnly, DescribeSingle<1>, nullptr},
    {CAP_CUSTOMDSDATA, TWTY_BOOL, TWON_ENUMERATION, kReadOnly, DescribeSingle<1>, nullptr},
    {CAP_SUPPORTEDDATS, TWTY_UINT32, TWON_ARRAY, kReadOnly, DescribeSupportedDats, nullptr},
    {ICAP_BRIGHTNESS, TWTY_FIX32, TWON_RANGE, kSettable,
     DescribeRanged<&Settings::brightness, -1000, 1000>, SetRanged<&Settings::brightness, -1000, 1000>},
    {ICAP_CONTRAST, TWTY_FIX32, TWON_RANGE, kSettable, DescribeRanged<&Settings::contrast, -1000, 1000>,
     SetRanged<&Settings::contrast, -1000, 1000>},
    {ICAP_IMAGEFILEFORMAT, TWTY_UINT16, TWON_ENUMERATION, kSettable,
     DescribeListed<&Settings::fileFormat, kFileFormats>,
     SetListed<&Settings::fileFormat, kFileFormats>},
    {ICAP_ORIENTATION, TWTY_UINT16, TWON_ENUMERATION, kSettable,
     DescribeListed<&Settings::orientation, kOrientations>,
     SetListed<&Settings::orientation, kOrientations>},
    {ICAP_PHYSICALWIDTH, TWTY_FIX32, TWON_ONEVALUE, kReadOnly, DescribePhysical<true>, nullptr},
    {ICAP_PHYSICALHEIGHT, TWTY_FIX32, TWON_ONEVALUE, kReadOnly, DescribePhysical<false>, nullptr},
    {ICAP_FRAMES, TWTY_FRAME, TWON_ENUMERATION, kSettable,
     [](const Scanner& s, Values& v) {
       v.Add(Item::Of(s.settings.frame));
       v.current = Item::Of(s.settings.frame);
       // The default size is worked out in the current units and resolution, not the default ones,
       // because SetFrame reads the frame in the current units on a reset.
       v.fallback = Item::Of(SizeFrame(Defaults().supportedSize, s.settings.units, s.settings));
     },
     SetFrames},
    {ICAP_XNATIVERESOLUTION, TWTY_FIX32, TWON_ONEVALUE, kReadOnly, DescribeNativeResolution<true>,
     nullptr},
    {ICAP_YNATIVERESOLUTION, TWTY_FIX32, TWON_ONEVALUE, kReadOnly, DescribeNativeResolution<false>,
     nullptr},
    {ICAP_XRESOLUTION, TWTY_FIX32, TWON_ENUMERATION, kSettable,
     DescribeResolution<&Settings::xResolution>, SetResolution<&Settings::xResolution>},
    {ICAP_YRESOLUTION, TWTY_FIX32, TWON_ENUMERATION, kSettable,
     DescribeResolution<&Settings::yResolution>, SetResolution<&Settings::yResolution>},
    {ICAP_MAXFRAMES, TWTY_UINT16, TWON_ONEVALUE, kReadOnly, DescribeSingle<1>, nullptr},
    {ICAP_BITORDER, TWTY_UINT16, TWON_ENUMERATION, kSettable, DescribeSingle<TWBO_MSBFIRST>,
     [](Scanner& s, const Item& i, TW_UINT16 t) { return SetFixedValue(s, i, t, TWBO_MSBFIRST); }},
    {ICAP_PIXELFLAVOR, TWTY_UINT16, TWON_ENUMERATION, kReadOnly, DescribeSingle<TWPF_CHOCOLATE>,
     nullptr},
    {ICAP_PLANARCHUNKY, TWTY_UINT16, TWON_ENUMERATION, kReadOnly, DescribeSingle<TWPC_CHUNKY>, nullptr},
    {ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWON_ENUMERATION, kSettable,
     DescribeListed<&Settings::supportedSize, kSupportedSizes>, SetSupportedSize},
    {ICAP_THRESHOLD, TWTY_FIX32, TWON_RANGE, kSettable, DescribeRanged<&Settings::threshold, 0, 255>,
     SetRanged<&Settings::threshold, 0, 255>},
    {ICAP_BITDEPTH, TWTY_UINT16, TWON_ENUMERATION, kSettable,
     [](const Scanner& s, Values& v) { Single(v, BitDepthOf(s.settings.pixelType)); }, SetBitDepth},
    {ICAP_EXTIMAGEINFO, TWTY_BOOL, TWON_ENUMERATION, kSettable, DescribeBool<&Settings::extImageInfo>,
     SetListed<&Settings::extImageInfo, kFalseTrue>},
    {ICAP_SUPPORTEDEXTIMAGEINFO, TWTY_UINT16, TWON_ARRAY, kReadOnly, DescribeSupportedExtInfo,
     nullptr},
};
// Without this limit, rows past the 64th would work but be missing from the list, as Add drops
// them.
static_assert(std::size(kCapabilities) <= kMaxItems, "CAP_SUPPORTEDCAPS lists every row");

// Evaluated at compile time, so a bad row stops the build. Comparing each row with those after it
// makes the first match in Find the only one.
constexpr bool CapabilitiesWellFormed() {
  for (size_t i = 0; i < std::size(kCapabilities); ++i) {
    const Capability& c = kCapabilities[i];
    // A settable row has a setter; QUERYSUPPORT's rule: any of 0x0D needs
    // all of it, SET or RESET needs all of 0x1F.
    if (((c.support & TWQC_SET) != 0) != (c.set != nullptr)) return false;
    if ((c.support & TWQC_SET) && (c.support & 0x1F) != 0x1F) return false;
    if ((c.support & 0x0D) != 0x0D) return false;
    for (size_t j = i + 1; j < std::size(kCapabilities); ++j)
      if (kCapabilities[j].cap == c.cap) return false;
  }
  return true;
}
static_assert(CapabilitiesWellFormed(), "one row per capability, support flags that agree with it");

void DescribeSupportedCaps(const Scanner&, Values& v) {
  for (const Capability& c : kCapabilities) v.Add(Item::Of(c.cap));
}

// Gives null for a capability without a row, which HandleCapability reports as
// TWCC_CAPUNSUPPORTED.
const Capability* Find(TW_UINT16 cap) {
  for (const Capability& c : kCapabilities)
    if (c.cap == cap) return &c;
  return nullptr;
}

// The support bit a message needs. No row has the bits for help, labels or constraints, nor the
// one any other message falls back to, so all of these end in TWCC_CAPBADOPERATION.
TW_INT32 QueryFlagOf(TW_UINT16 msg) {
  switch (msg) {
    case MSG_GET: return TWQC_GET;
    case MSG_SET: return TWQC_SET;
    case MSG_GETDEFAULT: return TWQC_GETDEFAULT;
    case MSG_GETCURRENT: return TWQC_GETCURRENT;
    case MSG_RESET: return TWQC_RESET;
    case MSG_SETCONSTRAINT: return TWQC_SETCONSTRAINT;
    case MSG_GETHELP: return 0x0100;
    case MSG_GETLABEL: return 0x0200;
    default: return 0x0400;  // MSG_GETLABELENUM
  }
}

// ---- Containers -------------------------------------------------------------------------------
namespace container = protocol::container;

TW_UINT16 Answer(Scanner& s, TW_CAPABILITY& cap, TW_UINT16 conType, TW_UINT16 type,
                 const Values& v) {
  const uint64_t size = container::SizeOf(conType, NativeItemSize(type), v.count);
  movable::Owned block(movable::Alloc(size));
  movable::Locked bytes(block.get());
  if (!bytes) return Fail(s, TWCC_LOWMEMORY);
  container::Writer out(conType, bytes.bytes(), uint32_t(size));
  bool written = out.Begin(type, v.count);
  switch (conType) {
    case TWON_ONEVALUE:
      written = written && out.SetItem(0, v.current.bytes);
      break;
    case TWON_ENUMERATION:
      written = written && out.SetIndices(v.IndexOf(v.current), v.IndexOf(v.fallback));
      [[fallthrough]];
    case TWON_ARRAY:
      for (uint32_t i = 0; written && i < v.count; ++i) written = out.SetItem(i, v.items[i].bytes);
      break;
    default:  // TWON_RANGE
      written = written && out.SetRange(container::RangeField::Min, v.rangeMin) &&
                out.SetRange(container::RangeField::Max, v.rangeMax) &&
                out.SetRange(container::RangeField::Step, v.rangeStep) &&
                out.SetRange(container::RangeField::Default, v.fallback.Bits(type)) &&
                out.SetRange(container::RangeField::Current, v.current.Bits(type));
  }
  // The table's rows only make containers that hold together.
  if (!written) return Fail(s, TWCC_BUMMER);
  cap.ConType = conType;
  cap.hContainer = block.release();
  return TWRC_SUCCESS;
}

// The value a MSG_SET container carries: a one-value, or the current item
// of an enumeration or range.
bool ReadSetValue(const TW_CAPABILITY& cap, TW_UINT16 type, Item& out) {
  const size_t blockSize = movable::Size(cap.hContainer);
  movable::Locked locked(cap.hContainer);
  if (!locked) return false;
  const container::View c(cap.ConType,
                          {locked.bytes(), uint32_t(std::min<size_t>(blockSize, UINT32_MAX))});
  uint16_t itemType;
  // The row's type, at most a frame, fits an Item.
  if (!c.ItemType(itemType) || itemType != type || c.ItemBytes() > sizeof out.bytes) return false;
  out = Item{};
  protocol::ByteView item;
  uint32_t current, byDefault, bits;
  switch (cap.ConType) {
    case TWON_ONEVALUE:
      if (!c.Item(0, item)) return false;
      std::memcpy(out.bytes, item.data, item.size);
      return true;
    case TWON_ENUMERATION:
      if (!c.Indices(current, byDefault) || !c.Item(current, item)) return false;
      std::memcpy(out.bytes, item.data, item.size);
      return true;
    case TWON_RANGE:
      if (!c.Range(container::RangeField::Current, bits)) return false;
      out = Item::Of(bits);
      return true;
    default:
      return false;
  }
}

}  // namespace

TW_UINT16 HandleCapability(Scanner& s, const Call& call) {
  // Handled before pData is read, because it concerns all settings and names no capability.
  if (call.msg == MSG_RESETALL) {
    s.settings = DefaultSettings();
    return TWRC_SUCCESS;
  }
  auto& cap = *static_cast<TW_CAPABILITY*>(call.pData);
  const Capability* row = Find(cap.Cap);
  if (!row) return Fail(s, TWCC_CAPUNSUPPORTED);
  // MSG_QUERYSUPPORT is let through for every known capability, read-only ones included.
  if (call.msg != MSG_QUERYSUPPORT && !(row->support & QueryFlagOf(call.msg)))
    return Fail(s, TWCC_CAPBADOPERATION);

  Values values;
  row->describe(s, values);
  const bool isArray = row->shape == TWON_ARRAY;
  switch (call.msg) {
    case MSG_QUERYSUPPORT: {
      Values support;
      // Only current is filled in, as a one-value container is written from nothing else.
      support.current = Item::Of(uint32_t(row->support));
      return Answer(s, cap, TWON_ONEVALUE, TWTY_INT32, support);
    }
    case MSG_GET:
      return Answer(s, cap, row->shape, row->type, values);
    case MSG_GETCURRENT:
      // An array capability has no single current value, so its whole list is the answer.
      return Answer(s, cap, isArray ? TWON_ARRAY : TWON_ONEVALUE, row->type, values);
    case MSG_GETDEFAULT:
      // A one-value container is written from current, so the default is moved there first.
      if (!isArray) values.current = values.fallback;
      return Answer(s, cap, isArray ? TWON_ARRAY : TWON_ONEVALUE, row->type, values);
    case MSG_RESET: {
      const Settings before = s.settings;
      // set is not null here: the table's rows carry either both SET and RESET or neither, and the
      // static check gives each row with SET a setter.
      const TW_UINT16 rc = row->set(s, values.fallback, row->type);
      // Only a failure restores the settings and ends the reset; TWRC_CHECKSTATUS counts as done,
      // and the answer then shows the value that was kept.
      if (rc == TWRC_FAILURE) {
        s.settings = before;
        return rc;
      }
      // Describers append to the list, so a second call on the same Values would add every item
      // twice.
      values = Values{};
      row->describe(s, values);
      return Answer(s, cap, TWON_ONEVALUE, row->type, values);
    }
    default: {  // MSG_SET
      // Only MSG_SET gets this far: the support check has turned away messages without a case
      // above. The setter's own code is returned, so the caller sees TWRC_CHECKSTATUS when a value
      // was adjusted.
      Item item;
      if (!ReadSetValue(cap, row->type, item)) return Fail(s, TWCC_BADVALUE);
      return row->set(s, item, row->type);
    }
  }
}

}  // namespace vscanner
