// What a Windows module's file says about itself before anything loads
// it: its bitness, from the machine field of its PE header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvale {

// 32 (i386) or 64 (x86-64, ARM64); 0 when the bytes are not such a module.
// Reads only the first bytes of the file (headers), bounds checked.
int ModuleBitness(const uint8_t* bytes, size_t size);

// How many of a file's first bytes ModuleBitness needs at most.
constexpr size_t kModuleHeaderBytes = 4096;

}  // namespace orvale
