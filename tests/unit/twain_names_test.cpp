// The names of TWAIN codes: the full identifier, the short form the trace
// prints, and the codes no table holds.
#include <gtest/gtest.h>

#include <string>

#include "twain/names.hpp"
#include "twain/twain.hpp"

namespace {

using twain::Kind;

// Checks the name lookups against tables of codes, row by row. Text turns a null name into the
// string "(null)", so that a code without a name compares like any other; a null must not reach
// std::string, where it is undefined. The checks are EXPECTs under a SCOPED_TRACE of the code, so
// a wrong row is reported with its number and the rows after it still run.
std::string Text(const char* name) { return name ? name : "(null)"; }

TEST(TwainNames, FullAndShortNamesOfEachKind) {
  struct Case {
    Kind kind;
    uint32_t code;
    const char* full;
    const char* shortName;
  };
  // A capability keeps its prefix in the short form, unlike the other kinds here: ICAP_XFERMECH
  // stays whole while DG_IMAGE becomes IMAGE. DG_CONTROL | DG_IMAGE has no name because the lookup
  // wants one exact code, not a set of bits.
  const Case cases[] = {
      {Kind::Dg, DG_IMAGE, "DG_IMAGE", "IMAGE"},
      {Kind::Dat, DAT_IMAGEMEMFILEXFER, "DAT_IMAGEMEMFILEXFER", "IMAGEMEMFILEXFER"},
      {Kind::Msg, MSG_REGISTER_CALLBACK, "MSG_REGISTER_CALLBACK", "REGISTER_CALLBACK"},
      {Kind::ReturnCode, TWRC_CHECKSTATUS, "TWRC_CHECKSTATUS", "CHECKSTATUS"},
      {Kind::Condition, TWCC_SEQERROR, "TWCC_SEQERROR", "SEQERROR"},
      {Kind::Capability, ICAP_XFERMECH, "ICAP_XFERMECH", "ICAP_XFERMECH"},
      {Kind::Container, TWON_RANGE, "TWON_RANGE", "RANGE"},
      {Kind::PixelType, TWPT_RGB, "TWPT_RGB", "RGB"},
      // Codes no table holds.
      {Kind::Condition, 0x1234, nullptr, nullptr},
      {Kind::Dg, DG_CONTROL | DG_IMAGE, nullptr, nullptr},
      {Kind::Capability, 0x8001, nullptr, nullptr},
      {Kind::Count, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(Text(twain::Name(c.kind, c.code)), Text(c.full));
    EXPECT_EQ(Text(twain::ShortName(c.kind, c.code)), Text(c.shortName));
  }
}

TEST(TwainNames, CapabilityValuesNamedOnlyWhereTheNumberSaysLittle) {
  struct Case {
    uint16_t cap;
    uint16_t value;
    const char* name;
  };
  // The last row is the other kind of miss: a capability whose values do have names, with a value
  // that is not among them.
  const Case cases[] = {
      {ICAP_XFERMECH, TWSX_MEMORY, "MEMORY"},
      {ICAP_UNITS, TWUN_CENTIMETERS, "CENTIMETERS"},
      {ICAP_SUPPORTEDSIZES, TWSS_USLETTER, "USLETTER"},
      {ICAP_ORIENTATION, TWOR_ROT270, "ROT270"},
      {ICAP_PIXELTYPE, TWPT_GRAY, "GRAY"},
      // The same number under another capability is just a number.
      {ICAP_BITDEPTH, TWSX_MEMORY, nullptr},
      {ICAP_XFERMECH, 0x7777, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap);
    EXPECT_EQ(Text(twain::CapabilityValueName(c.cap, c.value)), Text(c.name));
  }
}

}  // namespace
