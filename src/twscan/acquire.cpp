/*
 * Runs a scan from opening the source to the written files. Acquire registers the waiter, applies
 * the settings, enables the source, lets Transfers take the pages and disables the source again.
 * For each page TakePage reads the announced size, fetches the image by the chosen mechanism into
 * a Page, compares the two, encodes it and writes it. Functions return false with a message in
 * error, and Transfers puts the page number in front of it. Totals grow only after a page has been
 * written.
 */
#include "twscan/acquire.hpp"

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "twapp/capability.hpp"
#include "twapp/names.hpp"
#include "twapp/transfer.hpp"
#include "twapp/values.hpp"
#include "twapp/wait.hpp"
#include "twscan/dib.hpp"
#include "twscan/strips.hpp"

namespace twscan {
namespace {

using twapp::CapabilityName;
using twapp::CapValue;
using twapp::Fix32Bits;
using twapp::Fix32Value;
using twapp::Source;
using twapp::ToFix32;

// Covers the wait for the first page only; later pages follow from the pending count without
// another wait.
constexpr DWORD kReadyTimeoutMs = 120000;
// 64 MiB, the largest buffer allocated at the source's request.
constexpr TW_UINT32 kMaxStripBuffer = 64u << 20;

TW_UINT16 PixelTypeOf(Mode mode) {
  return mode == Mode::Lineart ? TWPT_BW : mode == Mode::Gray ? TWPT_GRAY : TWPT_RGB;
}
// Bits of a whole pixel, not of one channel: colour is 24.
TW_UINT16 BitDepthOf(Mode mode) { return mode == Mode::Lineart ? 1 : mode == Mode::Gray ? 8 : 24; }
TW_UINT16 MechanismOf(Transfer transfer) {
  return transfer == Transfer::Memory ? TWSX_MEMORY : transfer == Transfer::File ? TWSX_FILE : TWSX_NATIVE;
}

struct Setting {
  CapValue value;
  bool required;  // a source that refuses it cannot give what was asked
};

// Everything the options ask of the source, in the order it is set.
std::vector<Setting> SettingsFor(const Options& options) {
  std::vector<Setting> settings;
  // -1 asks for as many pages as there are. A batch of 5 sends 5, an unlimited batch -1, and a
  // single scan 1.
  const TW_INT16 count = options.batch ? (options.batchCount ? options.batchCount : -1) : 1;
  // The cast to 16 bits keeps the upper half of the 32-bit item zero: -1 is stored as 65535, not
  // sign-extended.
  settings.push_back({{CAP_XFERCOUNT, TWTY_INT16, static_cast<TW_UINT16>(count)}, true});
  if (options.batch) {
    settings.push_back({{CAP_FEEDERENABLED, TWTY_BOOL, 1}, false});
    settings.push_back({{CAP_AUTOFEED, TWTY_BOOL, 1}, false});
  }
  // Without a mode the source keeps its own pixel type. The type goes before the depth because the
  // depths a source offers depend on it; the depth may be refused, the type may not.
  if (options.mode) {
    settings.push_back({{ICAP_PIXELTYPE, TWTY_UINT16, PixelTypeOf(*options.mode)}, true});
    settings.push_back({{ICAP_BITDEPTH, TWTY_UINT16, BitDepthOf(*options.mode)}, false});
  }
  if (options.resolution) {
    settings.push_back({{ICAP_XRESOLUTION, TWTY_FIX32, Fix32Bits(*options.resolution)}, true});
    settings.push_back({{ICAP_YRESOLUTION, TWTY_FIX32, Fix32Bits(*options.resolution)}, true});
  }
  const bool area = options.left || options.top || options.width || options.height;
  // Set only when ApplyArea will send a frame, and before it reads the current one, so both are in
  // inches.
  if (area) settings.push_back({{ICAP_UNITS, TWTY_UINT16, TWUN_INCHES}, true});
  settings.push_back({{ICAP_XFERMECH, TWTY_UINT16, MechanismOf(options.transfer)}, true});
  if (options.transfer == Transfer::File)
    settings.push_back({{ICAP_IMAGEFILEFORMAT, TWTY_UINT16, TWFF_BMP}, true});
  return settings;
}

// The frame in inches from the options in millimetres; what is not given
// stays as the source has it.
bool ApplyArea(Source& source, const Options& options, std::string& error) {
  if (!(options.left || options.top || options.width || options.height)) return true;
  TW_IMAGELAYOUT layout{};
  // Read first, because the set below sends the whole layout: edges not given and the fields
  // besides Frame go back as the source reported them.
  TW_UINT16 rc = source.Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout);
  if (rc != TWRC_SUCCESS) {
    error = source.Describe("reading the scan area (DAT_IMAGELAYOUT)", rc);
    return false;
  }
  constexpr double kMmPerInch = 25.4;
  // 50.8 mm becomes 2 inches.
  const double left = options.left ? *options.left / kMmPerInch : Fix32Value(layout.Frame.Left);
  const double top = options.top ? *options.top / kMmPerInch : Fix32Value(layout.Frame.Top);
  // Width and height are carried over, not the right and bottom edges. With a frame from 0 to 8.5
  // inches, a left edge of 2 alone gives 2 to 10.5: the area moves and keeps its size.
  const double width = options.width ? *options.width / kMmPerInch
                                     : Fix32Value(layout.Frame.Right) - Fix32Value(layout.Frame.Left);
  const double height = options.height ? *options.height / kMmPerInch
                                       : Fix32Value(layout.Frame.Bottom) - Fix32Value(layout.Frame.Top);
  layout.Frame = {ToFix32(left), ToFix32(top), ToFix32(left + width), ToFix32(top + height)};
  rc = source.Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout);
  // TWRC_CHECKSTATUS means the source took the frame with changes, which is worth a notice but
  // does not stop the scan.
  if (rc != TWRC_SUCCESS && rc != TWRC_CHECKSTATUS) {
    error = source.Describe("setting the scan area (DAT_IMAGELAYOUT)", rc);
    return false;
  }
  if (rc == TWRC_CHECKSTATUS) std::fprintf(stderr, "twscan: the source adjusted the scan area\n");
  return true;
}

// Sets the capabilities in list order and stops at the first required one that is refused; those
// set before it stay set. The area comes last because it relies on the units.
bool ApplySettings(Source& source, const Options& options, std::string& error) {
  for (const Setting& setting : SettingsFor(options)) {
    const TW_UINT16 rc = twapp::SetOneValue(source, setting.value);
    if (rc == TWRC_CHECKSTATUS) {
      std::fprintf(stderr, "twscan: the source adjusted %s\n", CapabilityName(setting.value.cap).c_str());
    } else if (rc != TWRC_SUCCESS) {
      const std::string what = "setting " + CapabilityName(setting.value.cap);
      if (setting.required) {
        error = source.Describe(what, rc);
        return false;
      }
      source.Describe(what, rc);  // reads and clears the condition
    }
  }
  return ApplyArea(source, options, error);
}

// Redraws one line on stderr with a carriage return. The destructor ends that line on early
// returns, so a later message starts on a line of its own.
class Progress {
 public:
  Progress(bool on, int page) : on_(on), page_(page) {}
  ~Progress() { Finish(); }
  void Finish() {
    if (on_ && shown_) std::fputc('\n', stderr);
    // Makes a second Finish silent: TakePage calls it, and the destructor calls it again.
    shown_ = false;
  }
  void Show(uint64_t done, uint64_t total, const char* unit) {
    if (!on_) return;
    std::fprintf(stderr, "\r%s", ProgressLine(page_, done, total, unit).c_str());
    std::fflush(stderr);
    shown_ = true;
  }

 private:
  bool on_;
  int page_;
  bool shown_ = false;
};

// ---- One page by each mechanism ---------------------------------------------------

bool NativePage(Source& source, Progress& progress, Page& page, uint64_t& bytes, TW_UINT16& rc,
                std::string& error) {
  TW_HANDLE handle = nullptr;
  rc = twapp::NativeTransfer(source, handle);
  // Nothing to free on this path, since NativeTransfer has already released any block and cleared
  // the handle.
  if (rc != TWRC_XFERDONE) {
    error = rc == TWRC_CANCEL ? "the source cancelled the transfer"
                              : source.Describe("the native transfer (DAT_IMAGENATIVEXFER)", rc);
    return false;
  }
  twapp::Memory& memory = source.Link().Mem();
  // Declared before the lock and the conversion, so the block is freed on every return below, also
  // when either of them fails.
  const twapp::OwnedBlock image(memory, handle);  // the application owns the DIB
  const size_t size = image.Size();
  const auto* dib = static_cast<const uint8_t*>(memory.Lock(image.Get()));
  bool ok = dib != nullptr;
  if (!ok) error = "the source's image block cannot be locked";
  else ok = PageFromDib(dib, size, page, error);
  // Unlocked before image goes out of scope and frees the block. PageFromDib must be done with the
  // pointer by now.
  if (dib) memory.Unlock(image.Get());
  bytes = size;
  // The image arrives in one piece, so progress goes straight to complete.
  progress.Show(size, size, "bytes");
  return ok;
}

bool MemoryPage(Source& source, const TW_IMAGEINFO& info, Progress& progress, Page& page,
                uint64_t& bytes, TW_UINT16& rc, std::string& error) {
  TW_SETUPMEMXFER setup{};
  // Asked before the first strip, because the buffer has to lie within the source's limits.
  rc = source.Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);
  if (rc != TWRC_SUCCESS) {
    error = source.Describe("asking for the strip size (DAT_SETUPMEMXFER)", rc);
    return false;
  }
  const TW_UINT32 size = twapp::StripBufferSize(setup);
  // 0 means the source named no size. The upper limit is tested before the allocation, so a huge
  // request ends in a message; exactly 64 MiB is still accepted.
  if (size == 0 || size > kMaxStripBuffer) {
    error = "the source asks for a strip buffer of " + std::to_string(size) + " bytes";
    return false;
  }
  StripAssembler strips;
  // A source that does not know the length in advance reports -1; this and 0 are passed on as
  // height 0.
  const uint32_t height = info.ImageLength > 0 ? static_cast<uint32_t>(info.ImageLength) : 0;
  if (!strips.Begin(static_cast<uint32_t>(info.ImageWidth), height,
                    static_cast<uint16_t>(info.BitsPerPixel), error))
    return false;
  // One buffer serves every strip, so Add has to take what it needs before the next call
  // overwrites it.
  std::vector<uint8_t> buffer(size);
  bytes = 0;
  for (;;) {
    TW_IMAGEMEMXFER xfer;
    rc = twapp::MemoryStrip(source, buffer.data(), size, xfer);
    // TWRC_SUCCESS means more strips follow and TWRC_XFERDONE marks the last. Both carry data, so
    // the strip is added before the loop looks at which one it was.
    if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) {
      error = rc == TWRC_CANCEL ? "the source cancelled the transfer"
                                : source.Describe("the memory transfer (DAT_IMAGEMEMXFER)", rc);
      return false;
    }
    const StripDescriptor strip{xfer.Compression, xfer.BytesPerRow, xfer.Columns, xfer.Rows,
                                xfer.XOffset, xfer.YOffset, xfer.BytesWritten};
    if (!strips.Add(strip, buffer.data(), buffer.size(), error)) return false;
    // Counts what the source wrote, not the buffer size; the last strip is often shorter.
    bytes += xfer.BytesWritten;
    progress.Show(strips.RowsReceived(), strips.Height(), "rows");
    if (rc == TWRC_XFERDONE) return strips.Finish(page, error);
  }
}

// Reads in 64 KiB chunks until fread returns 0, then asks ferror whether that was the end or a
// failure. An empty file succeeds with no bytes.
bool ReadWholeFile(const std::string& name, std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(name.c_str(), "rb");
  if (!file) return false;
  bytes.clear();
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

// The source writes a BMP into a temporary file, which becomes the page.
bool FilePage(Source& source, Progress& progress, Page& page, uint64_t& bytes, TW_UINT16& rc,
              std::string& error) {
  char folder[MAX_PATH];
  char name[MAX_PATH];
  // With 0 as its number GetTempFileNameA also creates the file, which reserves the name. Every
  // return after this has to delete it.
  if (!GetTempPathA(MAX_PATH, folder) || !GetTempFileNameA(folder, "tws", 0, name)) {
    error = "cannot make a temporary file for the file transfer";
    return false;
  }
  TW_SETUPFILEXFER setup;
  if (!twapp::FillSetupFile(setup, name, TWFF_BMP)) {
    DeleteFileA(name);
    error = std::string("the temporary file name is too long for the source: ") + name;
    return false;
  }
  rc = twapp::NameFile(source, setup);
  bool ok = rc == TWRC_SUCCESS;
  if (!ok) error = source.Describe("naming the transfer file (DAT_SETUPFILEXFER)", rc);
  // The transfer is started only when the name was accepted; otherwise rc and error keep the
  // refusal.
  if (ok) {
    rc = twapp::FileTransfer(source);
    ok = rc == TWRC_XFERDONE;
    if (!ok)
      error = rc == TWRC_CANCEL ? "the source cancelled the transfer"
                                : source.Describe("the file transfer (DAT_IMAGEFILEXFER)", rc);
  }
  std::vector<uint8_t> file;
  if (ok && !ReadWholeFile(name, file)) {
    error = std::string("cannot read the transferred file ") + name;
    ok = false;
  }
  // Reached by success and failure alike. The contents are in memory by now, so the file can go
  // before the page is decoded.
  DeleteFileA(name);
  if (!ok) return false;
  bytes = file.size();
  progress.Show(bytes, bytes, "bytes");
  return PageFromBmpFile(file.data(), file.size(), page, error);
}

// An empty name means standard output.
bool WriteOutput(const std::string& name, const std::vector<uint8_t>& bytes, std::string& error) {
  FILE* file = nullptr;
  if (name.empty()) {
    // In text mode the runtime would turn each byte 10 into 13 10 and spoil the image.
    _setmode(_fileno(stdout), _O_BINARY);
    file = stdout;
  } else {
    file = std::fopen(name.c_str(), "wb");
  }
  if (!file) {
    error = "cannot create " + name + ": " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Buffered data may fail only at the flush or close, so that result counts too. It stands before
  // ok so that the file is closed even after a short write. Standard output is flushed and stays
  // open.
  ok = (file == stdout ? std::fflush(file) == 0 : std::fclose(file) == 0) && ok;
  if (!ok) error = "cannot write " + (name.empty() ? std::string("standard output") : name);
  return ok;
}

bool TakePage(Source& source, const Options& options, int number, Totals& totals,
              std::string& error) {
  TW_IMAGEINFO info{};
  // Asked before the transfer: MemoryPage needs the size to begin, and the finished page is
  // compared with it.
  TW_UINT16 rc = source.Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
  if (rc != TWRC_SUCCESS) {
    error = source.Describe("reading the image information (DAT_IMAGEINFO)", rc);
    return false;
  }
  Progress progress(options.progress, number);
  Page page;
  uint64_t bytes = 0;
  bool ok;
  switch (options.transfer) {
    case Transfer::Memory: ok = MemoryPage(source, info, progress, page, bytes, rc, error); break;
    case Transfer::File: ok = FilePage(source, progress, page, bytes, rc, error); break;
    default: ok = NativePage(source, progress, page, bytes, rc, error); break;
  }
  // Ends the progress line before anything else is printed.
  progress.Finish();
  if (!ok) return false;
  // The width has to match exactly; the height is compared only when the source announced one.
  // With 2480 x -1 announced, a page of 2480 x 3508 passes.
  if (info.ImageWidth != static_cast<TW_INT32>(page.width) ||
      (info.ImageLength > 0 && info.ImageLength != static_cast<TW_INT32>(page.height))) {
    error = "the image is " + std::to_string(page.width) + " x " + std::to_string(page.height) +
            " but the source announced " + std::to_string(info.ImageWidth) + " x " +
            std::to_string(info.ImageLength);
    return false;
  }
  const double xDpi = Fix32Value(info.XResolution), yDpi = Fix32Value(info.YResolution);
  // Rounded to the nearest whole number, 299.7 to 300. A resolution of 0 or less leaves what the
  // page already holds.
  if (xDpi > 0) page.xDpi = static_cast<uint32_t>(xDpi + 0.5);
  if (yDpi > 0) page.yDpi = static_cast<uint32_t>(yDpi + 0.5);
  const std::string name = options.batch ? BatchFileName(options.batchPattern, number) : options.output;
  // Encoded in memory before the output is opened, so a failure here creates no file.
  const std::vector<uint8_t> encoded = Encode(options.format, page);
  if (encoded.empty()) {
    error = "cannot encode page " + std::to_string(number);
    return false;
  }
  if (!WriteOutput(name, encoded, error)) return false;
  // No line for standard output, which has no name to report.
  if (!name.empty())
    std::fprintf(stderr, "twscan: page %d: %s (%u x %u, %u-bit)\n", number, name.c_str(), page.width,
                 page.height, page.bitsPerPixel);
  // Pages and bytes add up over the batch, while the size and depth are those of the latest page.
  // The bytes are those transferred, not those of the encoded file.
  ++totals.pages;
  totals.width = page.width;
  totals.height = page.height;
  totals.bitsPerPixel = page.bitsPerPixel;
  totals.bytes += bytes;
  return true;
}

// Ends the current transfer; the count of images still pending.
TW_UINT16 EndTransfer(Source& source) {
  TW_UINT16 pending = 0;
  // The return code is dropped: a failed call leaves pending at 0, which ends the loop in
  // Transfers.
  twapp::EndTransfer(source, pending);
  return pending;
}

bool Transfers(Source& source, twapp::Waiter& waiter, const Options& options, Totals& totals,
               std::string& error) {
  const TW_UINT16 notice = waiter.Wait(source, kReadyTimeoutMs);
  if (notice == 0) {
    error = "the source did not say a transfer was ready within " +
            std::to_string(kReadyTimeoutMs / 1000) + " s";
    return false;
  }
  // The other two messages Wait can return both concern closing, so no page will come.
  if (notice != MSG_XFERREADY) {
    error = "the source asked to be closed before any page was ready";
    return false;
  }
  // Started after the wait, so the time covers transferring, encoding and writing but not the
  // warm-up before the first page.
  const auto start = std::chrono::steady_clock::now();
  bool ok = true;
  for (int number = 1;; ++number) {
    if (!TakePage(source, options, number, totals, error)) {
      error = "page " + std::to_string(number) + ": " + error;
      // A cancelled or finished-but-unusable image is in state 7; a failed one in 6.
      EndTransfer(source);
      // Drops the pages still waiting, so that Acquire can disable the source. It follows
      // EndTransfer because a reset applies between transfers, not during one.
      twapp::ResetTransfers(source);
      ok = false;
      break;
    }
    const TW_UINT16 left = EndTransfer(source);
    if (left == 0) break;
    // The source may hold more pages than were asked for. With a count of 3, pages 1 and 2 go
    // round again and page 3 resets the rest.
    if (options.batch && options.batchCount && number >= options.batchCount) {
      twapp::ResetTransfers(source);
      break;
    }
    // A single scan takes one page, even when the source offers more.
    if (!options.batch) {
      twapp::ResetTransfers(source);
      break;
    }
  }
  totals.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ok;
}

}  // namespace

bool OpenSource(Source& source, const std::string& name, std::string& error) {
  TW_IDENTITY wanted{};
  // The struct is zeroed and the last byte is never written, so the name stays terminated; a
  // longer one is cut. An empty name leaves the field blank, which asks for the default source.
  std::strncpy(wanted.ProductName, name.c_str(), sizeof wanted.ProductName - 1);
  const TW_UINT16 rc = source.Open(wanted);
  if (rc == TWRC_SUCCESS) return true;
  const std::string what = name.empty() ? std::string("opening the default source")
                                        : "opening the source \"" + name + "\"";
  error = source.Link().Describe(what, rc, nullptr) +
          " (twscan -L lists the sources, --diagnose shows why one is missing)";
  return false;
}

bool Acquire(Source& source, twapp::Waiter& waiter, const Options& options, Totals& totals,
             std::string& error) {
  // Registered before the source is enabled, because it may report a page at once. The result
  // tells which delivery was settled on, as a callback may be asked for and not obtained.
  const bool callback = source.Listen(waiter, !options.noCallback) == twapp::Delivery::Callback;
  if (options.progress)
    std::fprintf(stderr, "twscan: waiting for the source by %s\n", callback ? "callback" : "DAT_EVENT");
  // Capabilities are negotiated while the source is open but not yet enabled.
  if (!ApplySettings(source, options, error)) return false;
  // The first FALSE asks for a scan without the source's own dialog. The same block serves for
  // disabling.
  TW_USERINTERFACE ui{FALSE, FALSE, source.Link().Parent()};
  TW_UINT16 rc = source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
  // TWRC_CHECKSTATUS means the source is enabled but could not suppress its dialog, so the scan
  // goes on.
  if (rc != TWRC_SUCCESS && rc != TWRC_CHECKSTATUS) {
    error = source.Describe("enabling the source (MSG_ENABLEDS)", rc);
    return false;
  }
  const bool ok = Transfers(source, waiter, options, totals, error);
  // Runs whether or not the pages succeeded, so an enabled source is not left that way.
  rc = source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
  // After a failed transfer its message is kept, since it tells more than a failure to disable.
  if (ok && rc != TWRC_SUCCESS) {
    error = source.Describe("disabling the source (MSG_DISABLEDS)", rc);
    return false;
  }
  return ok;
}

}  // namespace twscan
