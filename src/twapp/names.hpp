// Names of TWAIN numbers, for messages a user reads.
#pragma once

#include <cstdint>
#include <string>

namespace twapp {

std::string ReturnCodeName(uint16_t rc);         // "TWRC_FAILURE"; unknown: "TWRC 0x00FF"
std::string ConditionCodeName(uint16_t cc);      // "TWCC_PAPERJAM"
std::string CapabilityName(uint16_t cap);        // "ICAP_PIXELTYPE"; unknown: "0x8001"
std::string ContainerName(uint16_t conType);     // "TWON_ENUMERATION"

}  // namespace twapp
