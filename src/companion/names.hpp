// Names of TWAIN codes for the trace: one table per kind of code.
#pragma once

#include <cstdint>

namespace companion {

// Each returns a static name, or NULL for a code it does not know.
const char* DgName(uint32_t dg);
const char* DatName(uint16_t dat);
const char* MsgName(uint16_t msg);
const char* ReturnCodeName(uint16_t rc);
const char* ConditionName(uint16_t cc);
const char* CapabilityName(uint16_t cap);
const char* PixelTypeName(uint16_t pixelType);
// The name of an enumerated capability value, e.g. ICAP_XFERMECH 2 "MEMORY".
const char* CapabilityValueName(uint16_t cap, uint16_t value);

}  // namespace companion
