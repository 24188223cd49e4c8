// A native image some drivers hand over as a GDI bitmap (HBITMAP, a DIB
// section or a device-dependent bitmap) where TWAIN asks for a DIB in
// global memory: recognised by its object type and copied into a packed
// DIB that the loop hands on like any other.
#pragma once

#include <string>

#include "twain/twain.hpp"

namespace companion {

// True for a bitmap that is not also a block of the global allocator.
bool IsGdiBitmap(TW_HANDLE handle);

// The bitmap's pixels as a packed DIB (dib_measure.hpp's layout) in a new
// block of the companion's allocator, or NULL with `fault` saying why. The
// bitmap is deleted either way: the driver handed it over.
TW_HANDLE PackedDibFromBitmap(TW_HANDLE bitmap, std::string& fault);

}  // namespace companion
