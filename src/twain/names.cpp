/*
 * Translates TWAIN codes into their identifiers and back by linear search through constant tables.
 * A code's name is found by choosing the table for its Kind; the pointer returned leads into a
 * string literal, so the caller never frees it, and a short name is the same literal entered past
 * its prefix. Capability values take a second path, keyed by capability and number, with
 * ICAP_PIXELTYPE sent to the pixel type table instead. The tables never change, so no call has to
 * come before another, and static_asserts check their prefixes and repeated codes during the
 * build.
 */
#include "twain/names.hpp"

#include <cctype>
#include <iterator>
#include <span>
#include <string_view>

#include "twain/twain.hpp"

namespace twain {

namespace {

struct Row {
  uint32_t code;
  const char* name;
};

// Code and spelling come from the same token, so a name cannot drift from its constant:
// ROW(DG_IMAGE) becomes the number 2 with the text "DG_IMAGE".
#define ROW(x) {x, #x}

constexpr Row kDgs[] = {ROW(DG_CONTROL), ROW(DG_IMAGE), ROW(DG_AUDIO)};

constexpr Row kDats[] = {
    ROW(DAT_NULL), ROW(DAT_CAPABILITY), ROW(DAT_EVENT), ROW(DAT_IDENTITY), ROW(DAT_PARENT),
    ROW(DAT_PENDINGXFERS), ROW(DAT_SETUPMEMXFER), ROW(DAT_SETUPFILEXFER), ROW(DAT_STATUS),
    ROW(DAT_USERINTERFACE), ROW(DAT_XFERGROUP), ROW(DAT_CUSTOMDSDATA), ROW(DAT_DEVICEEVENT),
    ROW(DAT_FILESYSTEM), ROW(DAT_PASSTHRU), ROW(DAT_CALLBACK), ROW(DAT_STATUSUTF8),
    ROW(DAT_CALLBACK2), ROW(DAT_IMAGEINFO), ROW(DAT_IMAGELAYOUT), ROW(DAT_IMAGEMEMXFER),
    ROW(DAT_IMAGENATIVEXFER), ROW(DAT_IMAGEFILEXFER), ROW(DAT_CIECOLOR), ROW(DAT_GRAYRESPONSE),
    ROW(DAT_RGBRESPONSE), ROW(DAT_JPEGCOMPRESSION), ROW(DAT_PALETTE8), ROW(DAT_EXTIMAGEINFO),
    ROW(DAT_FILTER), ROW(DAT_ICCPROFILE), ROW(DAT_IMAGEMEMFILEXFER), ROW(DAT_ENTRYPOINT),
};

constexpr Row kMsgs[] = {
    ROW(MSG_NULL), ROW(MSG_GET), ROW(MSG_GETCURRENT), ROW(MSG_GETDEFAULT), ROW(MSG_GETFIRST),
    ROW(MSG_GETNEXT), ROW(MSG_SET), ROW(MSG_RESET), ROW(MSG_QUERYSUPPORT), ROW(MSG_GETHELP),
    ROW(MSG_GETLABEL), ROW(MSG_GETLABELENUM), ROW(MSG_SETCONSTRAINT), ROW(MSG_XFERREADY),
    ROW(MSG_CLOSEDSREQ), ROW(MSG_CLOSEDSOK), ROW(MSG_DEVICEEVENT), ROW(MSG_OPENDSM),
    ROW(MSG_CLOSEDSM), ROW(MSG_OPENDS), ROW(MSG_CLOSEDS), ROW(MSG_USERSELECT),
    ROW(MSG_DISABLEDS), ROW(MSG_ENABLEDS), ROW(MSG_ENABLEDSUIONLY), ROW(MSG_PROCESSEVENT),
    ROW(MSG_ENDXFER), ROW(MSG_STOPFEEDER), ROW(MSG_PASSTHRU), ROW(MSG_REGISTER_CALLBACK),
    ROW(MSG_RESETALL),
};

// Return codes and condition codes overlap in number, so they need separate tables: 3 is
// TWRC_CANCEL here and TWCC_NODS in the next one.
constexpr Row kReturnCodes[] = {
    ROW(TWRC_SUCCESS), ROW(TWRC_FAILURE), ROW(TWRC_CHECKSTATUS), ROW(TWRC_CANCEL),
    ROW(TWRC_DSEVENT), ROW(TWRC_NOTDSEVENT), ROW(TWRC_XFERDONE), ROW(TWRC_ENDOFLIST),
    ROW(TWRC_INFONOTSUPPORTED), ROW(TWRC_DATANOTAVAILABLE), ROW(TWRC_BUSY),
    ROW(TWRC_SCANNERLOCKED),
};

constexpr Row kConditions[] = {
    ROW(TWCC_SUCCESS), ROW(TWCC_BUMMER), ROW(TWCC_LOWMEMORY), ROW(TWCC_NODS),
    ROW(TWCC_MAXCONNECTIONS), ROW(TWCC_OPERATIONERROR), ROW(TWCC_BADCAP), ROW(TWCC_BADPROTOCOL),
    ROW(TWCC_BADVALUE), ROW(TWCC_SEQERROR), ROW(TWCC_BADDEST), ROW(TWCC_CAPUNSUPPORTED),
    ROW(TWCC_CAPBADOPERATION), ROW(TWCC_CAPSEQERROR), ROW(TWCC_DENIED), ROW(TWCC_FILEEXISTS),
    ROW(TWCC_FILENOTFOUND), ROW(TWCC_NOTEMPTY), ROW(TWCC_PAPERJAM), ROW(TWCC_PAPERDOUBLEFEED),
    ROW(TWCC_FILEWRITEERROR), ROW(TWCC_CHECKDEVICEONLINE), ROW(TWCC_NOMEDIA),
};

// CAP_ and ICAP_ names share this table, so the kind has no common prefix and ShortName gives the
// whole identifier. CapabilityByName searches the same rows, so a row added here works in both
// directions.
constexpr Row kCapabilities[] = {
    ROW(CAP_XFERCOUNT), ROW(ICAP_COMPRESSION), ROW(ICAP_PIXELTYPE), ROW(ICAP_UNITS),
    ROW(ICAP_XFERMECH), ROW(CAP_FEEDERENABLED), ROW(CAP_FEEDERLOADED), ROW(CAP_SUPPORTEDCAPS),
    ROW(CAP_AUTOFEED), ROW(CAP_INDICATORS), ROW(CAP_PAPERDETECTABLE), ROW(CAP_UICONTROLLABLE),
    ROW(CAP_DEVICEONLINE), ROW(CAP_DUPLEX), ROW(CAP_DUPLEXENABLED), ROW(CAP_ENABLEDSUIONLY),
    ROW(CAP_CUSTOMDSDATA), ROW(CAP_SUPPORTEDDATS), ROW(ICAP_BRIGHTNESS), ROW(ICAP_CONTRAST),
    ROW(ICAP_GAMMA), ROW(ICAP_IMAGEFILEFORMAT), ROW(ICAP_ORIENTATION), ROW(ICAP_PHYSICALWIDTH),
    ROW(ICAP_PHYSICALHEIGHT), ROW(ICAP_FRAMES), ROW(ICAP_XNATIVERESOLUTION),
    ROW(ICAP_YNATIVERESOLUTION), ROW(ICAP_XRESOLUTION), ROW(ICAP_YRESOLUTION),
    ROW(ICAP_MAXFRAMES), ROW(ICAP_BITORDER), ROW(ICAP_PIXELFLAVOR), ROW(ICAP_PLANARCHUNKY),
    ROW(ICAP_SUPPORTEDSIZES), ROW(ICAP_THRESHOLD), ROW(ICAP_BITDEPTH),
    ROW(ICAP_UNDEFINEDIMAGESIZE), ROW(ICAP_EXTIMAGEINFO), ROW(ICAP_SUPPORTEDEXTIMAGEINFO),
};

constexpr Row kContainers[] = {
    ROW(TWON_ARRAY), ROW(TWON_ENUMERATION), ROW(TWON_ONEVALUE), ROW(TWON_RANGE),
};

constexpr Row kPixelTypes[] = {ROW(TWPT_BW),   ROW(TWPT_GRAY),   ROW(TWPT_RGB),  ROW(TWPT_PALETTE),
                               ROW(TWPT_CMY),  ROW(TWPT_CMYK),   ROW(TWPT_YUV),  ROW(TWPT_YUVK),
                               ROW(TWPT_CIEXYZ), ROW(TWPT_LAB),  ROW(TWPT_SRGB), ROW(TWPT_INFRARED)};

// Values whose number says little in a trace line, by capability.
struct ValueRow {
  // Part of the key, because numbers and short names recur between capabilities: 0 is both
  // TWSX_NATIVE and TWUN_INCHES, and "NONE" belongs to compression, sizes and duplex.
  uint16_t cap;
  Row value;
};
// ICAP_PIXELTYPE has no rows here, since the lookups send it to kPixelTypes. Keep each number once
// per capability, as the first match wins; the row order is also the order in which
// CapabilityValueNames lists the names.
constexpr ValueRow kValues[] = {
    {ICAP_XFERMECH, ROW(TWSX_NATIVE)},       {ICAP_XFERMECH, ROW(TWSX_FILE)},
    {ICAP_XFERMECH, ROW(TWSX_MEMORY)},       {ICAP_UNITS, ROW(TWUN_INCHES)},
    {ICAP_UNITS, ROW(TWUN_CENTIMETERS)},     {ICAP_UNITS, ROW(TWUN_PICAS)},
    {ICAP_UNITS, ROW(TWUN_POINTS)},          {ICAP_UNITS, ROW(TWUN_TWIPS)},
    {ICAP_UNITS, ROW(TWUN_PIXELS)},          {ICAP_UNITS, ROW(TWUN_MILLIMETERS)},
    {ICAP_IMAGEFILEFORMAT, ROW(TWFF_TIFF)},  {ICAP_IMAGEFILEFORMAT, ROW(TWFF_BMP)},
    {ICAP_SUPPORTEDSIZES, ROW(TWSS_NONE)},   {ICAP_SUPPORTEDSIZES, ROW(TWSS_A4)},
    {ICAP_SUPPORTEDSIZES, ROW(TWSS_JISB5)},  {ICAP_SUPPORTEDSIZES, ROW(TWSS_USLETTER)},
    {ICAP_SUPPORTEDSIZES, ROW(TWSS_USLEGAL)}, {ICAP_SUPPORTEDSIZES, ROW(TWSS_A5)},
    {ICAP_SUPPORTEDSIZES, ROW(TWSS_USEXECUTIVE)}, {ICAP_SUPPORTEDSIZES, ROW(TWSS_A3)},
    {ICAP_ORIENTATION, ROW(TWOR_ROT0)},      {ICAP_ORIENTATION, ROW(TWOR_ROT90)},
    {ICAP_ORIENTATION, ROW(TWOR_ROT180)},    {ICAP_ORIENTATION, ROW(TWOR_ROT270)},
    {ICAP_COMPRESSION, ROW(TWCP_NONE)},      {CAP_DUPLEX, ROW(TWDX_NONE)},
    {CAP_DUPLEX, ROW(TWDX_1PASSDUPLEX)},     {CAP_DUPLEX, ROW(TWDX_2PASSDUPLEX)},
    {ICAP_BITORDER, ROW(TWBO_LSBFIRST)},     {ICAP_BITORDER, ROW(TWBO_MSBFIRST)},
    {ICAP_PLANARCHUNKY, ROW(TWPC_CHUNKY)},   {ICAP_PIXELFLAVOR, ROW(TWPF_CHOCOLATE)},
};

#undef ROW

// Indexed by Kind, with the prefix every name of the kind carries.
struct Table {
  std::span<const Row> rows;
  std::string_view prefix;
};
// The entries must follow the order of Kind, whose number is the index: Kind::Condition is 4 and
// takes the TWCC_ entry. The assertion below compares the counts, not the order.
constexpr Table kTables[] = {
    {kDgs, "DG_"},          {kDats, "DAT_"},       {kMsgs, "MSG_"},
    {kReturnCodes, "TWRC_"}, {kConditions, "TWCC_"}, {kCapabilities, ""},
    {kContainers, "TWON_"},  {kPixelTypes, "TWPT_"},
};
static_assert(std::size(kTables) == size_t(Kind::Count), "a table for every kind of code");

// A table lists each code once, each name under its kind's prefix: a
// repeated code would hide one name behind another.
constexpr bool WellFormed(const Table& table) {
  for (size_t i = 0; i < table.rows.size(); ++i) {
    if (!std::string_view(table.rows[i].name).starts_with(table.prefix)) return false;
    // Comparing each row with all earlier ones is quadratic, but it costs nothing at run time
    // because only the static_assert below asks for it.
    for (size_t j = 0; j < i; ++j)
      if (table.rows[j].code == table.rows[i].code) return false;
  }
  return true;
}
constexpr bool AllWellFormed() {
  for (const Table& table : kTables)
    if (!WellFormed(table)) return false;
  // Value rows have no table prefix to test against, so an underscore is required instead: it is
  // where AfterPrefix cuts.
  for (const ValueRow& v : kValues)
    if (std::string_view(v.value.name).find('_') == std::string_view::npos) return false;
  return true;
}
static_assert(AllWellFormed());

const char* Find(std::span<const Row> rows, uint32_t code) {
  for (const Row& row : rows)
    if (row.code == code) return row.name;
  return nullptr;
}


// "TWSX_MEMORY" -> "MEMORY": each value name carries its family's prefix.
constexpr const char* AfterPrefix(const char* name) {
  // Only the first underscore counts, so "TWDX_1PASSDUPLEX" gives "1PASSDUPLEX". AllWellFormed has
  // proved that kValues names contain one; without it, npos + 1 would wrap to 0 and the whole name
  // would come back.
  return name + std::string_view(name).find('_') + 1;
}

}  // namespace

const char* Name(Kind kind, uint32_t code) {
  // Count and anything above it is refused before kTables is indexed.
  return kind < Kind::Count ? Find(kTables[size_t(kind)].rows, code) : nullptr;
}

const char* ShortName(Kind kind, uint32_t code) {
  const char* name = Name(kind, code);
  // A name that is not null proves that kind was in range, so the index needs no second check, and
  // WellFormed has proved the prefix is there to skip.
  return name ? name + kTables[size_t(kind)].prefix.size() : nullptr;
}

bool CapabilityByName(std::string_view name, uint16_t& cap) {
  // The comma expression sets cap before true is returned; on a miss, cap keeps whatever the
  // caller had in it.
  for (const Row& row : kCapabilities)
    if (SameText(row.name, name)) return cap = uint16_t(row.code), true;
  return false;
}

bool CapabilityValueByName(uint16_t cap, std::string_view shortName, uint16_t& value) {
  if (cap == ICAP_PIXELTYPE) {
    // Five is the length of "TWPT_", so "gray" matches "TWPT_GRAY" from its sixth character and
    // gives 1.
    for (const Row& row : kPixelTypes)
      if (SameText(row.name + 5, shortName)) return value = uint16_t(row.code), true;
    return false;
  }
  for (const ValueRow& v : kValues)
    if (v.cap == cap && SameText(AfterPrefix(v.value.name), shortName)) return value = uint16_t(v.value.code), true;
  return false;
}

std::string CapabilityValueNames(uint16_t cap) {
  std::string names;
  // The separator goes before every name but the first, so ICAP_BITORDER yields "LSBFIRST,
  // MSBFIRST" with nothing to trim at the end.
  const auto add = [&names](const char* name) { names += (names.empty() ? "" : ", ") + std::string(name); };
  if (cap == ICAP_PIXELTYPE) {
    for (const Row& row : kPixelTypes) add(row.name + 5);
  } else {
    for (const ValueRow& v : kValues)
      if (v.cap == cap) add(AfterPrefix(v.value.name));
  }
  return names;
}

const char* CapabilityValueName(uint16_t cap, uint16_t value) {
  if (cap == ICAP_PIXELTYPE) return ShortName(Kind::PixelType, value);
  for (const ValueRow& v : kValues)
    if (v.cap == cap && v.value.code == value) return AfterPrefix(v.value.name);
  return nullptr;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The lengths are already equal, so b[i] stays in range. std::tolower is undefined for negative
  // values other than EOF, which a plain char above 0x7F can be; hence the cast.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace twain
