#include "twscan/acquire.hpp"


#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "protocol/container_words.hpp"
#include "twain/fix32.hpp"
#include "twapp/capability.hpp"
#include "twapp/names.hpp"
#include "twapp/transfer.hpp"
#include "twapp/values.hpp"
#include "twapp/wait_win32.hpp"
#include "twscan/choice.hpp"
#include "twscan/containers.hpp"
#include "twscan/destination.hpp"
#include "twscan/dib.hpp"
#include "twscan/explain.hpp"
#include "twscan/interrupt.hpp"
#include "twscan/listing.hpp"
#include "twscan/source_dialog_win32.hpp"
#include "twscan/source_values.hpp"
#include "twscan/strips.hpp"

namespace twscan {
namespace {

using protocol::ContainerText;
using protocol::DescribeContainer;
using twain::fix32::Bits;
using twain::fix32::Fix;
using twain::fix32::Value;
using twapp::CapabilityName;
using twapp::CapValue;
using twapp::Source;

constexpr DWORD kReadyTimeoutMs = 120000;
constexpr TW_UINT32 kMaxStripBuffer = 64u << 20;

TW_UINT16 PixelTypeOf(Mode mode) {
  return mode == Mode::Lineart ? TWPT_BW : mode == Mode::Gray ? TWPT_GRAY : TWPT_RGB;
}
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
  const TW_INT16 count = options.batch ? (options.batchCount ? options.batchCount : -1) : 1;
  settings.push_back({{CAP_XFERCOUNT, TWTY_INT16, static_cast<TW_UINT16>(count)}, true});
  if (options.batch) {
    settings.push_back({{CAP_FEEDERENABLED, TWTY_BOOL, 1}, false});
    settings.push_back({{CAP_AUTOFEED, TWTY_BOOL, 1}, false});
  }
  if (options.mode) {
    settings.push_back({{ICAP_PIXELTYPE, TWTY_UINT16, PixelTypeOf(*options.mode)}, true});
    settings.push_back({{ICAP_BITDEPTH, TWTY_UINT16, BitDepthOf(*options.mode)}, false});
  }
  if (options.resolution) {
    settings.push_back({{ICAP_XRESOLUTION, TWTY_FIX32, Bits(*options.resolution)}, true});
    settings.push_back({{ICAP_YRESOLUTION, TWTY_FIX32, Bits(*options.resolution)}, true});
  }
  const bool area = options.left || options.top || options.width || options.height;
  if (area) settings.push_back({{ICAP_UNITS, TWTY_UINT16, TWUN_INCHES}, true});
  settings.push_back({{ICAP_XFERMECH, TWTY_UINT16, MechanismOf(options.transfer)}, true});
  if (options.transfer == Transfer::File)
    settings.push_back({{ICAP_IMAGEFILEFORMAT, TWTY_UINT16, TWFF_BMP}, true});
  return settings;
}

// The frame from the options in millimetres, in the units in force; what
// is not given stays as the source has it.
bool ApplyArea(Source& source, const Options& options, std::string& error) {
  if (!(options.left || options.top || options.width || options.height)) return true;
  double mmX = 0, mmY = 0;
  if (!FrameUnits(source, mmX, mmY, error)) return false;
  TW_IMAGELAYOUT layout{};
  TW_UINT16 rc = source.Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout);
  if (rc != TWRC_SUCCESS) {
    error = Explain(source, "reading the scan area (DAT_IMAGELAYOUT)", rc);
    return false;
  }
  const TW_FRAME& was = layout.Frame;
  const double left = options.left ? *options.left / mmX : Value(was.Left);
  const double top = options.top ? *options.top / mmY : Value(was.Top);
  const double width = options.width ? *options.width / mmX : Value(was.Right) - Value(was.Left);
  const double height = options.height ? *options.height / mmY : Value(was.Bottom) - Value(was.Top);
  layout.Frame = {Fix(left), Fix(top), Fix(left + width), Fix(top + height)};
  rc = source.Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout);
  if (rc != TWRC_SUCCESS && rc != TWRC_CHECKSTATUS) {
    error = Explain(source, "setting the scan area (DAT_IMAGELAYOUT)", rc);
    return false;
  }
  if (rc == TWRC_CHECKSTATUS && source.Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout) == TWRC_SUCCESS) {
    const TW_FRAME& f = layout.Frame;
    std::fprintf(stderr, "twscan: the source adjusted the scan area to -l %.1f -t %.1f -x %.1f -y %.1f (mm)\n",
                 Value(f.Left) * mmX, Value(f.Top) * mmY, (Value(f.Right) - Value(f.Left)) * mmX,
                 (Value(f.Bottom) - Value(f.Top)) * mmY);
  }
  return true;
}

// The capability's current value in words, for saying what the source made
// of a value it adjusted.
std::string CurrentValue(Source& source, TW_UINT16 cap) {
  TW_UINT16 conType = 0;
  std::vector<uint8_t> block;
  ContainerText text;
  std::string error;
  if (twapp::GetContainer(source, cap, MSG_GETCURRENT, conType, block) != TWRC_SUCCESS ||
      !DescribeContainer(cap, conType, twapp::ContainerBytes(block), text, error))
    return "a value it did not say";
  return text.current;
}

// The capabilities set by name: each value is read against the item type
// the source's current value has. A refusal stops the scan: the user asked
// for that setting.
bool ApplyCapSettings(Source& source, const Options& options, std::string& error) {
  for (const CapSetting& setting : options.capSettings) {
    const std::string name = CapabilityName(setting.cap);
    TW_UINT16 conType = 0;
    std::vector<uint8_t> block;
    TW_UINT16 rc = twapp::GetContainer(source, setting.cap, MSG_GETCURRENT, conType, block);
    if (rc != TWRC_SUCCESS || block.size() < 2) {
      error = Explain(source, setting.option + ": reading " + name, rc);
      return false;
    }
    uint16_t type;
    std::memcpy(&type, block.data(), 2);
    uint32_t bits = 0;
    std::string why;
    if (!ItemFromText(setting.cap, type, setting.value, bits, why)) {
      error = setting.option + ": " + name + " " + why;
      return false;
    }
    rc = twapp::SetOneValue(source, {setting.cap, type, bits});
    if (rc == TWRC_CHECKSTATUS) {
      std::fprintf(stderr, "twscan: the source adjusted %s (%s): it uses %s\n", name.c_str(), setting.option.c_str(),
                   CurrentValue(source, setting.cap).c_str());
    } else if (rc != TWRC_SUCCESS) {
      error = Explain(source, setting.option + ": setting " + name, rc);
      return false;
    }
  }
  return true;
}

bool ApplySettings(Source& source, const Options& options, std::string& error) {
  for (const Setting& setting : SettingsFor(options)) {
    const TW_UINT16 rc = twapp::SetOneValue(source, setting.value);
    if (rc == TWRC_CHECKSTATUS) {
      std::fprintf(stderr, "twscan: the source adjusted %s: it uses %s\n",
                   CapabilityName(setting.value.cap).c_str(), CurrentValue(source, setting.value.cap).c_str());
    } else if (rc != TWRC_SUCCESS) {
      const std::string what = "setting " + CapabilityName(setting.value.cap);
      if (setting.required) {
        error = Explain(source, what, rc);
        return false;
      }
      Explain(source, what, rc);  // reads and clears the condition
    }
  }
  return ApplyCapSettings(source, options, error) && ApplyArea(source, options, error);
}

// What -p shows on standard error: for a memory transfer the share of the
// image's bytes received, for a native or file transfer (one piece) each
// phase with the time since the page began.
class Progress {
 public:
  Progress(bool on, int page) : on_(on), page_(page), start_(std::chrono::steady_clock::now()) {}
  ~Progress() { Finish(); }
  void Finish() {
    if (on_ && shown_) std::fputc('\n', stderr);
    shown_ = false;
  }
  void Bytes(uint64_t done, uint64_t total) { Line(ProgressLine(page_, done, total, "bytes")); }
  void Phase(const std::string& what) {
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, " (%.2f s)",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
    Line("page " + std::to_string(page_) + ": " + what + elapsed);
  }

 private:
  void Line(const std::string& text) {
    if (!on_) return;
    std::fprintf(stderr, "\r%-60s", text.c_str());
    std::fflush(stderr);
    shown_ = true;
  }

  bool on_;
  int page_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
};

// ---- One page by each mechanism ---------------------------------------------------

bool NativePage(Source& source, Progress& progress, Page& page, uint64_t& bytes, TW_UINT16& rc,
                TW_UINT16& condition, std::string& error) {
  TW_HANDLE handle = nullptr;
  progress.Phase("scanning, native transfer");
  rc = twapp::NativeTransfer(source, handle);
  if (rc != TWRC_XFERDONE) {
    error = rc == TWRC_CANCEL ? "the scan was cancelled at the source"
                              : Explain(source, "the native transfer (DAT_IMAGENATIVEXFER)", rc, &condition);
    return false;
  }
  twapp::Memory& memory = source.Link().Mem();
  const twapp::OwnedBlock image(memory, handle);  // the application owns the DIB
  const size_t size = image.Size();
  const auto* dib = static_cast<const uint8_t*>(memory.Lock(image.Get()));
  bool ok = dib != nullptr;
  if (!ok) error = "the source's image block cannot be locked";
  else ok = PageFromDib(dib, size, page, error);
  if (dib) memory.Unlock(image.Get());
  bytes = size;
  progress.Phase("received " + std::to_string(size) + " bytes");
  return ok;
}

bool MemoryPage(Source& source, const TW_IMAGEINFO& info, Progress& progress, Page& page,
                uint64_t& bytes, TW_UINT16& rc, TW_UINT16& condition, std::string& error) {
  TW_SETUPMEMXFER setup{};
  rc = source.Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);
  if (rc != TWRC_SUCCESS) {
    error = Explain(source, "asking for the strip size (DAT_SETUPMEMXFER)", rc);
    return false;
  }
  const TW_UINT32 size = twapp::StripBufferSize(setup);
  if (size == 0 || size > kMaxStripBuffer) {
    error = "the source asks for a strip buffer of " + std::to_string(size) + " bytes";
    return false;
  }
  StripAssembler strips;
  const uint32_t height = info.ImageLength > 0 ? static_cast<uint32_t>(info.ImageLength) : 0;
  if (!strips.Begin(static_cast<uint32_t>(info.ImageWidth), height,
                    static_cast<uint16_t>(info.BitsPerPixel), error))
    return false;
  std::vector<uint8_t> buffer(size);
  bytes = 0;
  for (;;) {
    TW_IMAGEMEMXFER xfer;
    rc = twapp::MemoryStrip(source, buffer.data(), size, xfer);
    if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) {
      error = rc == TWRC_CANCEL ? "the scan was cancelled at the source"
                                : Explain(source, "the memory transfer (DAT_IMAGEMEMXFER)", rc, &condition);
      return false;
    }
    if (Interrupted()) {  // a safe point: the transfer is ended with its sheet
      rc = TWRC_CANCEL;
      error = "stopped by Ctrl-C during the transfer; the sheet was not saved";
      return false;
    }
    const StripDescriptor strip{xfer.Compression, xfer.BytesPerRow, xfer.Columns, xfer.Rows,
                                xfer.XOffset, xfer.YOffset, xfer.BytesWritten};
    if (!strips.Add(strip, buffer.data(), buffer.size(), error)) return false;
    bytes += xfer.BytesWritten;
    progress.Bytes(bytes, uint64_t{xfer.BytesPerRow} * strips.Height());
    if (rc == TWRC_XFERDONE) return strips.Finish(page, error);
  }
}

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
              TW_UINT16& condition, std::string& error) {
  char folder[MAX_PATH];
  char name[MAX_PATH];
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
  if (!ok) error = Explain(source, "naming the transfer file (DAT_SETUPFILEXFER)", rc);
  if (ok) {
    progress.Phase("scanning, file transfer");
    rc = twapp::FileTransfer(source);
    ok = rc == TWRC_XFERDONE;
    if (!ok)
      error = rc == TWRC_CANCEL ? "the scan was cancelled at the source"
                                : Explain(source, "the file transfer (DAT_IMAGEFILEXFER)", rc, &condition);
  }
  std::vector<uint8_t> file;
  if (ok && !ReadWholeFile(name, file)) {
    error = std::string("cannot read the transferred file ") + name;
    ok = false;
  }
  DeleteFileA(name);
  if (!ok) return false;
  bytes = file.size();
  progress.Phase("received a file of " + std::to_string(bytes) + " bytes");
  return PageFromBmpFile(file.data(), file.size(), page, error);
}

enum class Taken { Page, SourceFailed, OutputFailed };

// Transfers sheet `number` and writes it to the destination.
Taken TakePage(Source& source, const Options& options, int number,
               Destination& destination, Totals& totals, Outcome& outcome, std::string& error) {
  TW_IMAGEINFO info{};
  TW_UINT16 condition = TWCC_SUCCESS;
  TW_UINT16 rc = source.Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
  if (rc != TWRC_SUCCESS) {
    error = Explain(source, "reading the image information (DAT_IMAGEINFO)", rc, &condition);
    outcome = OutcomeOfCondition(condition);
    return Taken::SourceFailed;
  }
  Progress progress(options.progress, number);
  Page page;
  uint64_t bytes = 0;
  bool ok;
  switch (options.transfer) {
    case Transfer::Memory: ok = MemoryPage(source, info, progress, page, bytes, rc, condition, error); break;
    case Transfer::File: ok = FilePage(source, progress, page, bytes, rc, condition, error); break;
    default: ok = NativePage(source, progress, page, bytes, rc, condition, error); break;
  }
  if (!ok) {
    outcome = rc == TWRC_CANCEL ? Outcome::Cancelled : OutcomeOfCondition(condition);
    return Taken::SourceFailed;
  }
  if (Interrupted()) {
    error = "stopped by Ctrl-C; the sheet was scanned but not saved";
    outcome = Outcome::Cancelled;
    return Taken::SourceFailed;
  }
  if (info.ImageWidth != static_cast<TW_INT32>(page.width) ||
      (info.ImageLength > 0 && info.ImageLength != static_cast<TW_INT32>(page.height))) {
    error = "the image is " + std::to_string(page.width) + " x " + std::to_string(page.height) +
            " but the source announced " + std::to_string(info.ImageWidth) + " x " +
            std::to_string(info.ImageLength);
    outcome = Outcome::Failed;
    return Taken::SourceFailed;
  }
  const double xDpi = Value(info.XResolution), yDpi = Value(info.YResolution);
  if (xDpi > 0) page.xDpi = static_cast<uint32_t>(xDpi + 0.5);
  if (yDpi > 0) page.yDpi = static_cast<uint32_t>(yDpi + 0.5);
  progress.Phase("writing " + destination.NameOf(number));
  progress.Finish();
  if (!destination.Take(number, page, error)) {
    outcome = Outcome::OutputError;
    return Taken::OutputFailed;
  }
  // A page of a multi-page file is in it only once the file is complete.
  const std::string name = destination.NameOf(number);
  if (name != "standard output")
    std::fprintf(stderr, "twscan: page %d: %s%s (%u x %u, %u-bit)\n", number,
                 SingleFileBatch(options) ? "scanned for " : "", name.c_str(), page.width, page.height,
                 page.bitsPerPixel);
  if (options.batchPrint && !SingleFileBatch(options)) std::printf("%s\n", name.c_str());
  ++totals.pages;
  totals.width = page.width;
  totals.height = page.height;
  totals.bitsPerPixel = page.bitsPerPixel;
  totals.bytes += bytes;
  return Taken::Page;
}

// Ends the current transfer (state 7, or 6 for a transfer that failed);
// the count of images still pending, 0 when the source is back in state 5.
TW_UINT16 EndTransfer(Source& source) {
  TW_UINT16 pending = 0;
  twapp::EndTransfer(source, pending);
  return pending;
}

// Ends the sheet in hand and stops the feeder if sheets remain: MSG_RESET
// is for state 6 only.
void StopFeeder(Source& source) {
  if (EndTransfer(source) != 0) twapp::ResetTransfers(source);
}

// A source that stops offering images before the batch's end either ran
// out of paper or was cancelled by its user, which it says with
// MSG_CLOSEDSREQ right after the transfer ended. CAP_FEEDERLOADED tells
// them apart at once; a source that does not say is given a moment for
// the notice.
constexpr DWORD kEndNoticeMs = 300;

std::string Sheets(int count) { return std::to_string(count) + (count == 1 ? " sheet" : " sheets"); }

// What a batch asks for: images per sheet (2 with duplex) and how many
// images in all (0: until the feeder is empty).
struct Batch {
  int sides = 1;
  int images = 0;
  bool endedAtPrompt = false;  // --batch-prompt met the end of input or a Ctrl-C
  bool Reached(int image) const { return images && image >= images; }
};

// CAP_FEEDERLOADED's current value; none when the source does not say.
std::optional<bool> FeederLoaded(Source& source) {
  const std::optional<double> loaded = CurrentNumber(source, CAP_FEEDERLOADED);
  if (!loaded) return std::nullopt;
  return *loaded != 0;
}

std::string StoppedBefore(int sheet) { return "stopped by Ctrl-C before sheet " + std::to_string(sheet); }

// Waits for Enter before sheet `sheet`, the time waited going into
// totals.prompted; false (with outcome and error) when the batch stops
// there.
bool PromptForSheet(int sheet, Batch& batch, Totals& totals, Outcome& outcome, std::string& error) {
  std::fprintf(stderr, "twscan: place sheet %d and press Enter (end of input stops)\n", sheet);
  double waited = 0;
  const PromptAnswer answer = AwaitEnter(waited);
  totals.prompted += waited;
  if (answer == PromptAnswer::Enter) return true;
  // The end of input ends the batch; short of a count asked for, the user
  // stopped it.
  batch.endedAtPrompt = true;
  outcome = Outcome::Done;
  if (answer == PromptAnswer::Interrupted) {
    error = StoppedBefore(sheet);
    outcome = Outcome::Cancelled;
  } else if (batch.images) {
    error = "the scan was stopped at the prompt before sheet " + std::to_string(sheet);
    outcome = Outcome::Cancelled;
  }
  return false;
}

Outcome Transfers(Source& source, twapp::Waiter& waiter, const Options& options, Batch& batch,
                  Destination& destination, int& sheet, Totals& totals, std::string& error) {
  // The source's dialog waits for its user as long as they take.
  const TW_UINT16 notice = waiter.Wait(source, options.ui ? INFINITE : kReadyTimeoutMs);
  if (notice == 0) {
    error = "the source did not say a sheet was ready within " + std::to_string(kReadyTimeoutMs / 1000) + " s";
    return Outcome::Failed;
  }
  if (notice != MSG_XFERREADY) {
    error = Interrupted() ? StoppedBefore(sheet)
                          : "the scan was cancelled at the source before sheet " + std::to_string(sheet) +
                                " (MSG_CLOSEDSREQ)";
    return Outcome::Cancelled;
  }
  for (;; ++sheet) {
    if (Interrupted()) {
      twapp::ResetTransfers(source);  // state 6: the sheet stays in the feeder
      error = StoppedBefore(sheet);
      return Outcome::Cancelled;
    }
    if (totals.pages > 0 && !destination.Prepare(sheet, error)) {
      twapp::ResetTransfers(source);  // state 6: sheet `sheet` stays in the feeder
      error = "sheet " + std::to_string(sheet) + " was not scanned: " + error;
      return Outcome::OutputError;
    }
    Outcome outcome = Outcome::Done;
    const Taken taken = TakePage(source, options, sheet, destination, totals, outcome, error);
    if (taken != Taken::Page) {
      error = "sheet " + std::to_string(sheet) + (taken == Taken::OutputFailed ? " was scanned but not saved: " : ": ") + error;
      StopFeeder(source);
      return outcome;
    }
    const TW_UINT16 left = EndTransfer(source);
    if (left != 0) {
      if (!options.batch || batch.Reached(sheet)) {
        twapp::ResetTransfers(source);
        return Outcome::Done;
      }
      // --batch-prompt with sheets still in the feeder: before each sheet's
      // first side.
      if (options.batchPrompt && sheet % batch.sides == 0 &&
          !PromptForSheet(sheet / batch.sides + 1, batch, totals, outcome, error)) {
        twapp::ResetTransfers(source);
        ++sheet;
        return outcome;
      }
      continue;
    }
    if (!options.batch || batch.Reached(sheet)) return Outcome::Done;
    // The source has no more: the end of a batch, a cancel, or a feeder that
    // ran out. A flatbed under --batch-prompt ends every session this way.
    const std::optional<bool> loaded = options.batchPrompt ? std::nullopt : FeederLoaded(source);
    const bool cancelled = loaded ? *loaded : waiter.Wait(source, kEndNoticeMs) == MSG_CLOSEDSREQ;
    ++sheet;
    if (cancelled) {
      error = Interrupted() ? StoppedBefore(sheet)
                            : "the scan was cancelled at the source before sheet " + std::to_string(sheet);
      return Outcome::Cancelled;
    }
    if (!batch.images || options.batchPrompt) return Outcome::Done;
    error = "the feeder ran out after " + Sheets((sheet - 1) / batch.sides) + " of the " +
            std::to_string(batch.images / batch.sides) + " asked for";
    return Outcome::NoPaper;
  }
}

// Duplex in force (CAP_DUPLEXENABLED TRUE): a sheet is two images, and a
// counted batch asks the source for twice the count.
bool SetBatchCount(Source& source, const Options& options, Batch& batch, std::string& error) {
  const std::optional<double> duplex = options.batch ? CurrentNumber(source, CAP_DUPLEXENABLED) : std::nullopt;
  batch.sides = duplex && *duplex != 0 ? 2 : 1;
  batch.images = options.batch ? options.batchCount * batch.sides : 1;
  if (batch.sides == 1 || !batch.images) return true;
  const TW_UINT16 rc = twapp::SetOneValue(source, {CAP_XFERCOUNT, TWTY_INT16, static_cast<TW_UINT16>(batch.images)});
  if (rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS) return true;
  error = Explain(source, "setting CAP_XFERCOUNT for both sides of " + Sheets(options.batchCount), rc);
  return false;
}

}  // namespace

bool OpenSource(Source& source, const std::string& name, std::string& error) {
  TW_IDENTITY wanted{};
  const DeviceChoice choice = ReadDeviceChoice(name);
  if (choice.kind != ChoiceKind::Default && !ChooseListed(source.Link(), choice, wanted, error)) return false;
  const TW_UINT16 rc = source.Open(wanted);
  if (rc == TWRC_SUCCESS) return true;
  const std::string what = name.empty() ? std::string("opening the default source")
                                        : "opening the source \"" + name + "\"";
  error = Explain(source.Link(), nullptr, what, rc) +
          " (twscan -L lists the sources, --diagnose shows why one is missing)";
  return false;
}

Outcome Acquire(Source& source, twapp::Waiter& waiter, const Options& options, Totals& totals,
                Destination& destination, std::string& error) {
  const bool callback = source.Listen(waiter, !options.noCallback) == twapp::Delivery::Callback;
  if (options.progress)
    std::fprintf(stderr, "twscan: waiting for the source by %s\n", callback ? "callback" : "DAT_EVENT");
  if (!options.loadSettings.empty() && !LoadSettings(source, options.loadSettings, error))
    return Outcome::Failed;
  Batch batch;
  if (!ApplySettings(source, options, error) || !SetBatchCount(source, options, batch, error)) return Outcome::Failed;
  DialogParent parent;  // --ui: stands for the dialog's parent while it is up
  if (options.ui) parent.Create(source.Identity().ProductName);
  // The first file is open before the first sheet leaves the feeder.
  if (!destination.Prepare(1, error)) return Outcome::OutputError;
  const auto start = std::chrono::steady_clock::now();
  Outcome outcome = Outcome::Done;
  for (int sheet = 1;;) {
    TW_USERINTERFACE ui{options.ui, options.ui, parent.Or(source.Link().Parent())};
    TW_UINT16 rc = source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    if (rc != TWRC_SUCCESS && rc != TWRC_CHECKSTATUS) {
      error = Explain(source, "enabling the source (MSG_ENABLEDS)", rc);
      outcome = Outcome::Failed;
      break;
    }
    outcome = Transfers(source, waiter, options, batch, destination, sheet, totals, error);
    rc = source.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    if (outcome == Outcome::Done && rc != TWRC_SUCCESS) {
      error = Explain(source, "disabling the source (MSG_DISABLEDS)", rc);
      outcome = Outcome::Failed;
    }
    // --batch-prompt on a flatbed: one sheet per session; each further
    // sheet is a new session once the user has placed it.
    const bool more = options.batchPrompt && outcome == Outcome::Done && totals.pages > 0 &&
                      !batch.Reached(totals.pages) && !batch.endedAtPrompt;
    if (!more || !PromptForSheet((sheet - 1) / batch.sides + 1, batch, totals, outcome, error)) break;
    if (!destination.Prepare(sheet, error)) {
      error = "sheet " + std::to_string(sheet) + " was not scanned: " + error;
      outcome = Outcome::OutputError;
      break;
    }
  }
  // The rate leaves out the time spent waiting at the prompt.
  totals.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - totals.prompted;
  if (outcome == Outcome::Done && !options.saveSettings.empty() &&
      !SaveSettings(source, options.saveSettings, error))
    outcome = Outcome::OutputError;
  // A source's failure keeps the sheets before it; a multi-page file gets them.
  std::string finishError;
  if (!destination.Finish(finishError)) {
    error = error.empty() ? finishError : error + "; " + finishError;
    outcome = Outcome::OutputError;
  } else if (options.batchPrint && SingleFileBatch(options) && !destination.Written().empty()) {
    std::printf("%s\n", destination.Written().back().c_str());
  }
  return outcome;
}

}  // namespace twscan
