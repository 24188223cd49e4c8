#include "companion/backends/driver_host/gdi_bitmap_win32.hpp"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "companion/exchanges/dib_measure.hpp"
#include "companion/exchanges/entry_point.hpp"
#include "twapp/system_error_win32.hpp"

namespace companion {

namespace {

std::string Printed(const char* format, long a, long b, long c) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// Copies the rows in; false with `fault` when GetDIBits gave fewer.
bool CopyRows(HBITMAP bitmap, const PackedDibLayout& layout, uint8_t* dib, int32_t height,
              std::string& fault) {
  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) {
    fault = "no device context for it: " + twapp::SystemErrorText(GetLastError());
    return false;
  }
  // GetDIBits reads the wanted format from the header and writes the colour
  // table after it.
  const int rows = GetDIBits(dc, bitmap, 0, UINT(height), dib + 40 + 4 * layout.colours,
                             reinterpret_cast<BITMAPINFO*>(dib), DIB_RGB_COLORS);
  const DWORD error = GetLastError();  // before DeleteDC can change it
  DeleteDC(dc);
  if (rows == height) return true;
  fault = Printed("GetDIBits copied %ld of its %ld rows: ", rows, height, 0) + twapp::SystemErrorText(error);
  return false;
}

}  // namespace

// A handle value can name a GDI object by chance; a block the allocator
// can size is never taken for one.
bool IsGdiBitmap(TW_HANDLE handle) {
  return handle && BlockSize(handle) == 0 && GetObjectType(handle) == OBJ_BITMAP;
}

TW_HANDLE PackedDibFromBitmap(TW_HANDLE handle, std::string& fault) {
  const auto bitmap = static_cast<HBITMAP>(handle);
  DIBSECTION section{};
  const int described = GetObjectW(bitmap, sizeof section, &section);
  const BITMAP& b = section.dsBm;
  PackedDibLayout layout{};
  TW_HANDLE block = nullptr;
  if (described < int(sizeof(BITMAP))) {
    fault = "its size cannot be read";
  } else if (!LayOutPackedDib(b.bmWidth, b.bmHeight, uint32_t(b.bmBitsPixel) * b.bmPlanes, layout)) {
    fault = Printed("%ldx%ld pixels of %ld bits make no DIB", b.bmWidth, b.bmHeight,
                    long(b.bmBitsPixel) * b.bmPlanes);
  } else if (!(block = BlockAlloc(layout.total))) {
    fault = Printed("no block of %ld bytes for its DIB", long(layout.total), 0, 0);
  } else {
    auto* dib = static_cast<uint8_t*>(BlockLock(block));
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = b.bmWidth;
    header.biHeight = b.bmHeight;  // bottom-up
    header.biPlanes = 1;
    header.biBitCount = layout.bitCount;
    header.biCompression = BI_RGB;
    header.biSizeImage = layout.pixelBytes;
    // A DIB section knows its resolution; a device bitmap has none.
    if (described == int(sizeof section)) {
      header.biXPelsPerMeter = section.dsBmih.biXPelsPerMeter;
      header.biYPelsPerMeter = section.dsBmih.biYPelsPerMeter;
    }
    header.biClrUsed = header.biClrImportant = layout.colours;
    bool copied = false;
    if (!dib) {
      fault = "its DIB block cannot be locked";
    } else {
      std::memcpy(dib, &header, sizeof header);
      copied = CopyRows(bitmap, layout, dib, b.bmHeight, fault);
      // GetDIBits may rewrite the header's counts; the layout is ours.
      if (copied) std::memcpy(dib, &header, sizeof header);
      BlockUnlock(block);
    }
    if (!copied) {
      BlockFree(block);
      block = nullptr;
    }
  }
  DeleteObject(bitmap);
  return block;
}

}  // namespace companion
