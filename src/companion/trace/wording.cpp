/*
 * Turns an operation's numeric codes and structures into readable trace text. The Describe
 * functions append key fields to a Details while a request is served; TraceOperation later joins
 * that text with the triplet, result and duration in one line. Codes without a known name still
 * show, as hex or "?".
 */
#include "companion/trace/wording.hpp"

#include <cstdio>
#include <cstring>

#include "companion/trace/values.hpp"
#include "protocol/bytes.hpp"
#include "twain/names.hpp"

namespace companion {

using twain::Kind;
using twain::ShortName;

void TraceOperation(Trace& trace, const Operation& o) {
  const char* dg = ShortName(Kind::Dg, o.dg);
  const char* dat = ShortName(Kind::Dat, o.dat);
  const char* msg = ShortName(Kind::Msg, o.msg);
  const char* rc = ShortName(Kind::ReturnCode, o.rc);
  // Lives until the line is written, because dg, dat and msg may point into it. The longest text,
  // "DG 0x" with eight digits, takes 14 of the 16 bytes with its terminator.
  char unknown[3][16];
  if (!dg) std::snprintf(unknown[0], 16, "DG 0x%x", unsigned(o.dg)), dg = unknown[0];
  if (!dat) std::snprintf(unknown[1], 16, "DAT 0x%04x", unsigned(o.dat)), dat = unknown[1];
  if (!msg) std::snprintf(unknown[2], 16, "MSG 0x%04x", unsigned(o.msg)), msg = unknown[2];
  char result[48];
  // The condition is looked up for a failure only; other results print their return code's name
  // alone.
  if (o.rc == TWRC_FAILURE) {
    const char* cc = ShortName(Kind::Condition, o.condition);
    std::snprintf(result, sizeof result, "FAILURE/%s", cc ? cc : "?");
  } else {
    std::snprintf(result, sizeof result, "%s", rc ? rc : "?");
  }
  const char* details = o.details->text();
  // The space before the details is printed only when there are any, so an empty text leaves no
  // gap before the arrow.
  trace.Line("%s/%s/%s%s%s -> %s %.2f ms", dg, dat, msg, details[0] ? " " : "", details, result,
             o.millis);
}

void TraceMalformed(Trace& trace, uint32_t length, const char* why) {
  trace.Line("malformed request (%u bytes): %s -> FAILURE", unsigned(length), why);
}

void FormatImageGeometry(const TW_IMAGEINFO& i, char* out, size_t capacity) {
  const char* type = ShortName(Kind::PixelType, uint16_t(i.PixelType));
  // Only the whole part of the horizontal resolution is shown; a fraction is dropped.
  std::snprintf(out, capacity, "%dx%d %s %d-bit %d dpi", int(i.ImageWidth), int(i.ImageLength),
                type ? type : "?", int(i.BitsPerPixel), int(i.XResolution.Whole));
}

void DescribeIdentity(const void* s, Details& d) {
  TW_IDENTITY id;
  // Copied out rather than cast, here and in the functions below, so `s` needs no particular
  // alignment; it must still hold the whole structure.
  std::memcpy(&id, s, sizeof id);
  // The precision stops the read after 33 characters even when the name has no terminator.
  d.Add("\"%.33s\" id %u protocol %u.%u", id.ProductName, unsigned(id.Id),
        unsigned(id.ProtocolMajor), unsigned(id.ProtocolMinor));
}
void DescribePending(const void* s, Details& d) {
  TW_PENDINGXFERS p;
  std::memcpy(&p, s, sizeof p);
  d.Add("count %u", unsigned(p.Count));
}
void DescribeSetupMem(const void* s, Details& d) {
  TW_SETUPMEMXFER m;
  std::memcpy(&m, s, sizeof m);
  d.Add("min %u preferred %u max %u", unsigned(m.MinBufSize), unsigned(m.Preferred),
        unsigned(m.MaxBufSize));
}
void DescribeSetupFile(const void* s, Details& d) {
  TW_SETUPFILEXFER f;
  std::memcpy(&f, s, sizeof f);
  // A format without a name is printed as its number instead.
  const char* format = twain::CapabilityValueName(ICAP_IMAGEFILEFORMAT, f.Format);
  if (format) d.Add("\"%.255s\" format %s", f.FileName, format);
  else d.Add("\"%.255s\" format %u", f.FileName, unsigned(f.Format));
}
void DescribeStatus(const void* s, Details& d) {
  TW_STATUS st;
  std::memcpy(&st, s, sizeof st);
  const char* name = ShortName(Kind::Condition, st.ConditionCode);
  d.Add("condition %s", name ? name : "?");
}
void DescribeImageInfo(const void* s, Details& d) {
  TW_IMAGEINFO i;
  std::memcpy(&i, s, sizeof i);
  char geometry[96];
  FormatImageGeometry(i, geometry, sizeof geometry);
  d.Add("%s", geometry);
}
void DescribeLayout(const void* s, Details& d) {
  TW_IMAGELAYOUT l;
  std::memcpy(&l, s, sizeof l);
  // A longer frame text keeps its first 60 characters and ends in "...".
  char frame[64];
  FormatFrame(l.Frame, frame, sizeof frame);
  d.Add("frame %s document %u page %u", frame, unsigned(l.DocumentNumber), unsigned(l.PageNumber));
}
void DescribeGroup(const void* s, Details& d) {
  // Read as a bare 32-bit value from the bytes, as this operation carries no structure around it.
  d.Add("group 0x%x", unsigned(protocol::LoadU32(static_cast<const uint8_t*>(s))));
}

}  // namespace companion
