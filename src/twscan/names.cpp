/*
 * Turns TWAIN's numeric codes into the names of their constants, for messages. Each kind of code
 * has its own table, because the same number can mean different things as a return code, a
 * condition code or a container type. The public functions pick the table and a prefix, and one
 * shared search does the rest. A number the table lacks comes back as hexadecimal text, so the
 * result is never empty.
 */
#include "twscan/names.hpp"

#include <cstdio>

#include "twain/twain.hpp"

namespace twscan {
namespace {

struct Name { uint16_t value; const char* name; };

// #x takes the constant's spelling before macro expansion, so the text is TWRC_SUCCESS and not its
// number. Name and value come from one token and can't drift apart.
#define N(x) {x, #x}
constexpr Name kReturnCodes[] = {
    N(TWRC_SUCCESS), N(TWRC_FAILURE), N(TWRC_CHECKSTATUS), N(TWRC_CANCEL), N(TWRC_DSEVENT),
    N(TWRC_NOTDSEVENT), N(TWRC_XFERDONE), N(TWRC_ENDOFLIST), N(TWRC_INFONOTSUPPORTED),
    N(TWRC_DATANOTAVAILABLE), N(TWRC_BUSY), N(TWRC_SCANNERLOCKED),
};
constexpr Name kConditionCodes[] = {
    N(TWCC_SUCCESS), N(TWCC_BUMMER), N(TWCC_LOWMEMORY), N(TWCC_NODS), N(TWCC_MAXCONNECTIONS),
    N(TWCC_OPERATIONERROR), N(TWCC_BADCAP), N(TWCC_BADPROTOCOL), N(TWCC_BADVALUE),
    N(TWCC_SEQERROR), N(TWCC_BADDEST), N(TWCC_CAPUNSUPPORTED), N(TWCC_CAPBADOPERATION),
    N(TWCC_CAPSEQERROR), N(TWCC_DENIED), N(TWCC_FILEEXISTS), N(TWCC_FILENOTFOUND),
    N(TWCC_NOTEMPTY), N(TWCC_PAPERJAM), N(TWCC_PAPERDOUBLEFEED), N(TWCC_FILEWRITEERROR),
    N(TWCC_CHECKDEVICEONLINE), N(TWCC_NOMEDIA),
};
constexpr Name kCapabilities[] = {
    N(CAP_XFERCOUNT), N(ICAP_COMPRESSION), N(ICAP_PIXELTYPE), N(ICAP_UNITS), N(ICAP_XFERMECH),
    N(CAP_FEEDERENABLED), N(CAP_FEEDERLOADED), N(CAP_SUPPORTEDCAPS), N(CAP_AUTOFEED),
    N(CAP_INDICATORS), N(CAP_PAPERDETECTABLE), N(CAP_UICONTROLLABLE), N(CAP_DEVICEONLINE),
    N(CAP_DUPLEX), N(CAP_DUPLEXENABLED), N(CAP_ENABLEDSUIONLY), N(CAP_CUSTOMDSDATA),
    N(CAP_SUPPORTEDDATS), N(ICAP_BRIGHTNESS), N(ICAP_CONTRAST), N(ICAP_GAMMA),
    N(ICAP_IMAGEFILEFORMAT), N(ICAP_ORIENTATION), N(ICAP_PHYSICALWIDTH), N(ICAP_PHYSICALHEIGHT),
    N(ICAP_FRAMES), N(ICAP_XNATIVERESOLUTION), N(ICAP_YNATIVERESOLUTION), N(ICAP_XRESOLUTION),
    N(ICAP_YRESOLUTION), N(ICAP_MAXFRAMES), N(ICAP_BITORDER), N(ICAP_PIXELFLAVOR),
    N(ICAP_PLANARCHUNKY), N(ICAP_SUPPORTEDSIZES), N(ICAP_THRESHOLD), N(ICAP_BITDEPTH),
    N(ICAP_UNDEFINEDIMAGESIZE), N(ICAP_EXTIMAGEINFO), N(ICAP_SUPPORTEDEXTIMAGEINFO),
};
constexpr Name kContainers[] = {
    N(TWON_ARRAY), N(TWON_ENUMERATION), N(TWON_ONEVALUE), N(TWON_RANGE),
};
#undef N

// K is deduced from the table, so entries can be added without keeping a count. The search is
// linear and the first match wins: if two constants shared a value, the earlier one would give the
// name.
template <size_t K>
std::string Find(const Name (&table)[K], uint16_t value, const char* unknownPrefix) {
  for (const Name& entry : table)
    if (entry.value == value) return entry.name;
  // The value has at most four hex digits, so a short prefix fits easily: return code 0x63 becomes
  // "TWRC 0x0063".
  char text[32];
  std::snprintf(text, sizeof text, "%s0x%04X", unknownPrefix, value);
  return text;
}

}  // namespace

std::string ReturnCodeName(uint16_t rc) { return Find(kReturnCodes, rc, "TWRC "); }
std::string ConditionCodeName(uint16_t cc) { return Find(kConditionCodes, cc, "TWCC "); }
// Capabilities get no prefix, so an unknown one reads as the bare number, such as 0x8001.
std::string CapabilityName(uint16_t cap) { return Find(kCapabilities, cap, ""); }
std::string ContainerName(uint16_t conType) { return Find(kContainers, conType, "TWON "); }

}  // namespace twscan
