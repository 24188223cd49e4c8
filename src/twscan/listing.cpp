/*
 * Prints what the DSM and its sources report to standard output and formats a source's identity as
 * one line, which the source list and the capability heading share. The source list walks the
 * DSM's First/Next enumeration. The capability report first asks the source for the list of
 * capabilities it supports, then queries them one after the other and prints the current value and
 * the choices. A capability that can't be read or decoded gets its reason on its own line and the
 * report goes on.
 */
#include "twscan/listing.hpp"

#include <cstdio>
#include <cstring>

#include "twapp/capability.hpp"
#include "twapp/identity.hpp"
#include "twapp/names.hpp"
#include "twscan/containers.hpp"

namespace twscan {

using twapp::Text;

std::string DescribeIdentity(const TW_IDENTITY& id) {
  char text[256];
  // snprintf cuts the line at 255 characters, so long names shorten the text and can't overrun the
  // buffer.
  std::snprintf(text, sizeof text, "`%s' is a %s %s (TWAIN %u.%u, version %u.%u%s)",
                Text(id.ProductName).c_str(), Text(id.Manufacturer).c_str(),
                Text(id.ProductFamily).c_str(), id.ProtocolMajor,
                id.ProtocolMinor, id.Version.MajorNum, id.Version.MinorNum,
                (id.SupportedGroups & DF_DS2) ? ", TWAIN 2 source" : "");
  return text;
}

bool ListSources(twapp::Dsm& dsm, std::string& error) {
  TW_IDENTITY id;
  TW_UINT16 rc = dsm.First(id);
  if (rc != TWRC_SUCCESS) {
    error = dsm.Describe("listing the sources", rc, nullptr) + ": no TWAIN sources found";
    return false;
  }
  // First has already filled id, so the body prints before Next is called. Whatever code ends the
  // enumeration, the result is true, since one source was printed.
  for (; rc == TWRC_SUCCESS; rc = dsm.Next(id))
    std::printf("device %s\n", DescribeIdentity(id).c_str());
  return true;
}

void ShowCapabilities(twapp::Source& source) {
  using twapp::CapabilityName;
  using twapp::ContainerName;
  std::printf("Capabilities of %s:\n", DescribeIdentity(source.Identity()).c_str());
  TW_UINT16 conType = 0;
  std::vector<uint8_t> block;
  TW_UINT16 rc = twapp::GetContainer(source, CAP_SUPPORTEDCAPS, MSG_GET, conType, block);
  std::vector<uint16_t> caps;
  ContainerText text;
  std::string error;
  if (rc != TWRC_SUCCESS || conType != TWON_ARRAY || block.size() < 6) {
    std::printf("  (CAP_SUPPORTEDCAPS: %s)\n", source.Describe("reading", rc).c_str());
    return;
  }
  // The array container starts with a 2-byte item type and a 4-byte count, and the items follow at
  // offset 6. memcpy is used because the count sits at offset 2, which is not aligned for a
  // uint32_t.
  uint32_t count;
  std::memcpy(&count, block.data() + 2, 4);
  // The count comes from the source, so it is capped by what the block holds: 12 bytes leave room
  // for (12 - 6) / 2 = 3 items, even if the count says 1000. The size check above keeps the
  // subtraction from wrapping.
  if (count > (block.size() - 6) / 2) count = static_cast<uint32_t>((block.size() - 6) / 2);
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t cap;
    std::memcpy(&cap, block.data() + 6 + 2 * i, 2);
    caps.push_back(cap);
  }
  // The list was copied into caps first because this loop reuses block for each answer.
  for (uint16_t cap : caps) {
    rc = twapp::GetContainer(source, cap, MSG_GET, conType, block);
    char label[64];
    std::snprintf(label, sizeof label, "%s (0x%04X)", CapabilityName(cap).c_str(), cap);
    std::printf("  %-34s", label);
    if (rc != TWRC_SUCCESS) {
      std::printf(" %s\n", source.Describe("reading", rc).c_str());
      continue;
    }
    if (!DescribeContainer(conType, block.data(), block.size(), text, error)) {
      std::printf(" %s: %s\n", ContainerName(conType).c_str(), error.c_str());
      continue;
    }
    std::printf(" %s", text.current.c_str());
    if (!text.choices.empty()) std::printf("  [%s]", text.choices.c_str());
    std::printf("\n");
  }
}

}  // namespace twscan
