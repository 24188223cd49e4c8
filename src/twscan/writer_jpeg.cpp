// JPEG through the system's imaging codecs (Windows Imaging Component):
// grey pages as 8-bit grey, colour as 24-bit, line-art widened to grey
// (JPEG has no 1-bit form).
#include <windows.h>
#include <wincodec.h>

#include <cstring>

#include "twscan/jpeg.hpp"

namespace twscan {
namespace {

// Holds one COM reference and releases it at the end of the scope, so the early returns below need
// no cleanup.
template <typename T>
class Com {
 public:
  ~Com() { if (p_) p_->Release(); }
  // For calls that hand back an interface through a pointer. Use it on an empty holder: a pointer
  // already there would be overwritten without a Release.
  T** Out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// The page's rows as WIC takes them: B,G,R for colour, a byte a pixel for grey.
std::vector<uint8_t> WicRows(const Page& page, UINT& stride) {
  const bool colour = page.bitsPerPixel == 24;
  stride = page.width * (colour ? 3 : 1);
  std::vector<uint8_t> rows(static_cast<size_t>(stride) * page.height);
  for (uint32_t y = 0; y < page.height; ++y) {
    const uint8_t* in = page.Row(y);
    uint8_t* out = rows.data() + static_cast<size_t>(y) * stride;
    for (uint32_t x = 0; x < page.width; ++x) {
      if (colour) {
        out[3 * x] = in[3 * x + 2], out[3 * x + 1] = in[3 * x + 1], out[3 * x + 2] = in[3 * x];
      } else if (page.bitsPerPixel == 8) {
        out[x] = in[x];
      } else {
        // The leftmost pixel is the top bit: pixel 10 is in byte 1 under the mask 0x80 >> 2 =
        // 0x20.
        out[x] = (in[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
      }
    }
  }
  return rows;
}

bool EncodeInto(IStream* stream, const Page& page, int quality) {
  Com<IWICImagingFactory> factory;
  Com<IWICBitmapEncoder> encoder;
  Com<IWICBitmapFrameEncode> frame;
  Com<IPropertyBag2> properties;
  // The chain stops at the first failure, so no pointer is used before the call that fills it has
  // succeeded.
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Out()))) ||
      FAILED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.Out())) ||
      FAILED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) ||
      FAILED(encoder->CreateNewFrame(frame.Out(), properties.Out())))
    return false;
  // The encoder takes its quality as a float from 0 to 1, so 75 becomes 0.75. It has to be in the
  // property bag before the frame is initialised with that bag.
  PROPBAG2 option{};
  option.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_R4;
  value.fltVal = quality / 100.0f;
  if (FAILED(properties->Write(1, &option, &value)) || FAILED(frame->Initialize(properties.get())))
    return false;
  const bool colour = page.bitsPerPixel == 24;
  WICPixelFormatGUID format = colour ? GUID_WICPixelFormat24bppBGR : GUID_WICPixelFormat8bppGray;
  // SetPixelFormat may put the nearest format it supports into its argument. The rows are laid out
  // for exactly this one, so a substitute counts as failure.
  const WICPixelFormatGUID wanted = format;
  // A resolution of 0, not known, is written as 72 dpi.
  if (FAILED(frame->SetSize(page.width, page.height)) ||
      FAILED(frame->SetResolution(page.xDpi ? page.xDpi : 72, page.yDpi ? page.yDpi : 72)) ||
      FAILED(frame->SetPixelFormat(&format)) || !IsEqualGUID(format, wanted))
    return false;
  UINT stride = 0;
  std::vector<uint8_t> rows = WicRows(page, stride);
  // The frame is committed before the encoder, whose own commit completes the JPEG in the stream.
  return SUCCEEDED(frame->WritePixels(page.height, stride, static_cast<UINT>(rows.size()), rows.data())) &&
         SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
}

}  // namespace

// Returns the whole JPEG, or an empty vector when a step fails.
std::vector<uint8_t> EncodeJpeg(const Page& page, int quality) {
  std::vector<uint8_t> out;
  // WIC takes the buffer's size as a 32-bit number. Three bytes a pixel is the colour case,
  // applied to grey pages as well.
  if (static_cast<uint64_t>(page.width) * 3 * page.height > UINT32_MAX) return out;
  // This fails when the thread already runs COM in another mode. COM is usable then all the same,
  // so the work goes on and only the matching CoUninitialize is left out.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    // The inner scope releases the stream before CoUninitialize runs.
    Com<IStream> stream;
    if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out())) &&
        EncodeInto(stream.get(), page, quality)) {
      HGLOBAL memory = nullptr;
      STATSTG stat{};
      // Stat gives the length of the stream; the memory block behind it can be larger. The block
      // is freed with the stream, so the bytes are copied out here.
      if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && SUCCEEDED(GetHGlobalFromStream(stream.get(), &memory))) {
        if (const void* bytes = GlobalLock(memory)) {
          const auto* first = static_cast<const uint8_t*>(bytes);
          out.assign(first, first + stat.cbSize.QuadPart);
          GlobalUnlock(memory);
        }
      }
    }
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return out;
}

}  // namespace twscan
