// The image triplets: what the next image will be, its layout, the three
// ways to transfer it, and the count of images still pending.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <thread>

#include "movable/movable.hpp"
#include "vscanner/handlers.hpp"
#include "vscanner/image_format.hpp"

namespace vscanner {

namespace {

constexpr uint32_t kPreferredStrip = 64 * 1024;
constexpr uint32_t kLargestStrip = 8 * 1024 * 1024;
constexpr char kDefaultFileName[] = "TWAIN.TMP";

TW_FRAME ToTwFrame(const FixFrame& f) {
  return {fix32::ToFix(f.left), fix32::ToFix(f.top), fix32::ToFix(f.right), fix32::ToFix(f.bottom)};
}

// The chart of the image in hand, prepared once per image and layout.
bool ReadyChart(Scanner& s, RowOrder order) {
  // Only the row order is compared here, so code that moves to another image must clear
  // chartReady, as MSG_ENDXFER does. A failed preparation leaves it false, and the next call tries
  // again.
  if (s.chartReady && s.chartOrder == order) return true;
  s.chartReady = PrepareChart(s.chart, s.settings, SheetOf(s, s.imageIndex), SideOf(s, s.imageIndex),
                              order);
  s.chartOrder = order;
  return s.chartReady;
}

// The start of every transfer: the simulated feeder may jam on this sheet,
// or the simulated driver hang in it for good, or crash as a broken driver
// does, with a real access violation (a store through a null pointer the
// compiler cannot see).
bool Jams(Scanner& s) {
  // Faults number images from 1 and imageIndex counts from 0, so `jam:2` strikes at index 1 and a
  // fault of 0 matches no image.
  if (s.environment.hangAt == s.imageIndex + 1)
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  if (s.environment.crashAt == s.imageIndex + 1) {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 0;
  }
  if (s.environment.jamAt != s.imageIndex + 1) return false;
  // Remembered past this call: the next MSG_ENDXFER then drops all images still pending.
  s.jammed = true;
  return true;
}

void WriteLayout(const Scanner& s, const FixFrame& frame, TW_IMAGELAYOUT& out) {
  out.Frame = ToTwFrame(frame);
  out.DocumentNumber = SheetOf(s, s.imageIndex);
  out.PageNumber = s.imageIndex + 1;
  out.FrameNumber = 1;
}

// Clears the whole field and copies at most its size less one, so the stored name always ends in a
// zero. `name` must be terminated itself.
void SetFileName(Scanner& s, const char* name) {
  std::memset(s.fileName, 0, sizeof s.fileName);
  std::memcpy(s.fileName, name, std::min(std::strlen(name), sizeof s.fileName - 1));
}

}  // namespace

uint32_t ImagesAvailable(const Scanner& s) {
  if (!s.settings.feederEnabled) return 1;
  const uint32_t images = s.environment.sheets * (s.settings.duplexEnabled ? 2 : 1);
  // The pending count has 16 bits, and TWAIN reads 0xFFFF there as an unknown number of images, so
  // the count stops one below. Three sheets with duplex on give 6.
  return std::min<uint32_t>(images, 0xFFFE);
}

TW_UINT16 HandleImageInfo(Scanner& s, const Call& call) {
  // Worked out from the settings and not from a prepared chart, so asking costs no chart and
  // changes nothing in the session.
  const PageGeometry g = GeometryOf(s.settings);
  TW_IMAGEINFO info{};
  info.XResolution = fix32::ToFix(fix32::FromInt(int32_t(g.xResolution)));
  info.YResolution = fix32::ToFix(fix32::FromInt(int32_t(g.yResolution)));
  info.ImageWidth = TW_INT32(g.width);
  info.ImageLength = TW_INT32(g.height);
  info.SamplesPerPixel = g.pixelType == TWPT_RGB ? 3 : 1;
  for (int i = 0; i < info.SamplesPerPixel; ++i)
    info.BitsPerSample[i] = TW_INT16(g.pixelType == TWPT_BW ? 1 : 8);
  info.BitsPerPixel = TW_INT16(g.bitsPerPixel);
  info.Planar = 0;
  info.PixelType = TW_INT16(g.pixelType);
  info.Compression = TWCP_NONE;
  std::memcpy(call.pData, &info, sizeof info);
  return TWRC_SUCCESS;
}

TW_UINT16 HandleImageLayout(Scanner& s, const Call& call) {
  auto& layout = *static_cast<TW_IMAGELAYOUT*>(call.pData);
  // The default paper size, but expressed in the units now in force, since the application reads
  // the frame in those.
  const FixFrame standard = SizeFrame(DefaultSettings().supportedSize, s.settings.units, s.settings);
  switch (call.msg) {
    case MSG_GET:
      WriteLayout(s, s.settings.frame, layout);
      return TWRC_SUCCESS;
    case MSG_GETDEFAULT:
      WriteLayout(s, standard, layout);
      return TWRC_SUCCESS;
    case MSG_SET: {
      const TW_FRAME& f = layout.Frame;
      return SetFrame(s, {fix32::FromFix(f.Left), fix32::FromFix(f.Top), fix32::FromFix(f.Right), fix32::FromFix(f.Bottom)});
    }
    default:  // MSG_RESET
      SetFrame(s, standard);
      // Answers with the frame the settings now hold, so the application sees the result of its
      // reset.
      WriteLayout(s, s.settings.frame, layout);
      return TWRC_SUCCESS;
  }
}

TW_UINT16 HandleSetupMemXfer(Scanner& s, const Call& call) {
  const uint32_t row = GeometryOf(s.settings).bytesPerRow;
  TW_SETUPMEMXFER setup;
  setup.MinBufSize = row;
  // The largest whole number of rows within 64 KB, or one row if a row is longer than that. With
  // rows of 2552 bytes, 25 fit and the answer is 63800.
  setup.Preferred = std::max(row, kPreferredStrip / row * row);
  setup.MaxBufSize = std::max(setup.Preferred, kLargestStrip);
  std::memcpy(call.pData, &setup, sizeof setup);
  return TWRC_SUCCESS;
}

TW_UINT16 HandleSetupFileXfer(Scanner& s, const Call& call) {
  auto& setup = *static_cast<TW_SETUPFILEXFER*>(call.pData);
  switch (call.msg) {
    case MSG_SET:
      // SetFileName measures the name with strlen, which would run past the field if no zero were
      // in it. Both checks come before either value is stored, so a refused call leaves name and
      // format alone.
      if (!std::memchr(setup.FileName, 0, sizeof setup.FileName)) return Fail(s, TWCC_BADVALUE);
      if (std::find(std::begin(kFileFormats), std::end(kFileFormats), setup.Format) ==
          std::end(kFileFormats))
        return Fail(s, TWCC_BADVALUE);
      SetFileName(s, setup.FileName);
      s.settings.fileFormat = setup.Format;
      return TWRC_SUCCESS;
    case MSG_RESET:
      SetFileName(s, kDefaultFileName);
      // Falls into MSG_GET so that the caller receives the values just restored.
      s.settings.fileFormat = DefaultSettings().fileFormat;
      [[fallthrough]];
    case MSG_GET:
      std::memcpy(setup.FileName, s.fileName, sizeof setup.FileName);
      setup.Format = s.settings.fileFormat;
      setup.VRefNum = 0;
      return TWRC_SUCCESS;
    default:  // MSG_GETDEFAULT
      std::memset(setup.FileName, 0, sizeof setup.FileName);
      std::memcpy(setup.FileName, kDefaultFileName, sizeof kDefaultFileName);
      setup.Format = DefaultSettings().fileFormat;
      setup.VRefNum = 0;
      return TWRC_SUCCESS;
  }
}

// Whole rows, top-down, as many as fit the application's buffer; the strip
// that ends the image answers TWRC_XFERDONE and still carries its rows.
TW_UINT16 HandleImageMemXfer(Scanner& s, const Call& call) {
  auto& xfer = *static_cast<TW_IMAGEMEMXFER*>(call.pData);
  // Only the first strip of an image arrives in Ready; that is where the faults apply and the
  // chart is prepared. Later strips continue from nextRow.
  if (s.state == State::Ready) {
    if (Jams(s)) return Fail(s, TWCC_PAPERJAM);
    if (!ReadyChart(s, RowOrder::Twain)) return Fail(s, TWCC_BUMMER);
    s.nextRow = 0;
  } else if (s.chartOrder != RowOrder::Twain || s.nextRow >= s.chart.geometry.height) {
    return Fail(s, TWCC_SEQERROR);  // this image went by another mechanism, or is complete
  }
  const PageGeometry& g = s.chart.geometry;
  const bool isHandle = (xfer.Memory.Flags & TWMF_HANDLE) != 0;
  // The buffer must hold at least one whole row, and a handle's block must be as large as the
  // Length claimed for it, since the copy below relies on Length alone.
  if (!xfer.Memory.TheMem || xfer.Memory.Length < g.bytesPerRow ||
      (isHandle && movable::Size(xfer.Memory.TheMem) < xfer.Memory.Length))
    return Fail(s, TWCC_BADVALUE);
  movable::Locked locked(isHandle ? xfer.Memory.TheMem : nullptr);
  uint8_t* buffer = isHandle ? locked.bytes() : static_cast<uint8_t*>(xfer.Memory.TheMem);
  if (!buffer) return Fail(s, TWCC_BADVALUE);

  // A buffer of 63800 bytes takes 25 rows of 2552. An image 1100 rows high then needs 44 strips,
  // and the last one answers TWRC_XFERDONE.
  const uint32_t rows = std::min(xfer.Memory.Length / g.bytesPerRow, g.height - s.nextRow);
  CopyRows(s.chart, s.nextRow, rows, buffer, false);
  xfer.Compression = TWCP_NONE;
  xfer.BytesPerRow = g.bytesPerRow;
  xfer.Columns = g.width;
  xfer.Rows = rows;
  xfer.XOffset = 0;
  xfer.YOffset = s.nextRow;
  xfer.BytesWritten = rows * g.bytesPerRow;
  s.nextRow += rows;
  // Set only once rows were delivered: a first call refused for its buffer leaves the state at
  // Ready, and the application can start again with a better one.
  s.state = State::Transferring;
  return s.nextRow == g.height ? TWRC_XFERDONE : TWRC_SUCCESS;
}

// The image block comes from the DSM's allocator when DAT_ENTRYPOINT gave
// one, as TWAIN 2 sources hand out their blocks, so that its owner can back
// it as it likes (the companion backs it with a section).
TW_UINT16 HandleImageNativeXfer(Scanner& s, const Call& call) {
  if (Jams(s)) return Fail(s, TWCC_PAPERJAM);
  if (!ReadyChart(s, RowOrder::Dib)) return Fail(s, TWCC_BUMMER);
  const uint64_t size = DibSize(s.chart.geometry);
  // Both the DSM's allocator and the header of a DIB count in 32 bits.
  if (size > UINT32_MAX) return Fail(s, TWCC_LOWMEMORY);
  const TW_ENTRYPOINT& dsm = s.dsm;
  // All four functions or none: a block must be locked, unlocked and freed by the allocator that
  // made it.
  const bool viaDsm = dsm.DSM_MemAllocate && dsm.DSM_MemFree && dsm.DSM_MemLock && dsm.DSM_MemUnlock;
  TW_HANDLE block = viaDsm ? dsm.DSM_MemAllocate(TW_UINT32(size)) : movable::Alloc(size_t(size));
  void* bytes = !block ? nullptr : viaDsm ? dsm.DSM_MemLock(block) : movable::Lock(block);
  if (!bytes) {
    viaDsm ? dsm.DSM_MemFree(block) : movable::Free(block);
    return Fail(s, TWCC_LOWMEMORY);
  }
  WriteDib(s.chart, static_cast<uint8_t*>(bytes));
  // Unlocked before the handle is passed on; from then on the block belongs to the application,
  // which frees it.
  viaDsm ? dsm.DSM_MemUnlock(block) : movable::Unlock(block);
  *static_cast<TW_HANDLE*>(call.pData) = block;
  s.state = State::Transferring;
  // Marks all rows as delivered, so that a memory transfer of this same image is refused with
  // TWCC_SEQERROR.
  s.nextRow = s.chart.geometry.height;
  return TWRC_XFERDONE;
}

TW_UINT16 HandleImageFileXfer(Scanner& s, const Call&) {
  if (Jams(s)) return Fail(s, TWCC_PAPERJAM);
  const bool bmp = s.settings.fileFormat == TWFF_BMP;
  if (!ReadyChart(s, bmp ? RowOrder::Dib : RowOrder::Twain)) return Fail(s, TWCC_BUMMER);
  std::FILE* file = std::fopen(s.fileName, "wb");
  if (!file) return Fail(s, TWCC_FILEWRITEERROR);
  const bool written = bmp ? WriteBmpFile(s.chart, file) : WriteTiffFile(s.chart, file);
  // fclose stands first so that the file is closed even after a failed write, and because buffered
  // bytes may fail only then. It must also be closed before remove, which Windows refuses on an
  // open file.
  if (std::fclose(file) != 0 || !written) {
    std::remove(s.fileName);
    return Fail(s, TWCC_FILEWRITEERROR);
  }
  s.state = State::Transferring;
  // A TIFF uses the same row order as a memory transfer, so this row count alone tells that the
  // image is already complete.
  s.nextRow = s.chart.geometry.height;
  return TWRC_XFERDONE;
}

TW_UINT16 HandlePendingXfers(Scanner& s, const Call& call) {
  switch (call.msg) {
    case MSG_ENDXFER:
      // The test for 0 keeps a surplus MSG_ENDXFER from wrapping the count to 65535.
      s.pendingCount = s.jammed || s.pendingCount == 0 ? 0 : uint16_t(s.pendingCount - 1);
      // The image that would come next has the number imageIndex + 2, counted from 1: `cancel:3`
      // acts as the second image, index 1, ends.
      if (s.pendingCount != 0 && s.environment.cancelAt == s.imageIndex + 2) {
        s.pendingCount = 0;
        Queue(s, MSG_CLOSEDSREQ);
      }
      if (s.pendingCount != 0) {
        // Moving on must drop the old chart and row position together, or the next transfer would
        // deliver the previous image again.
        ++s.imageIndex;
        s.chartReady = false;
        s.nextRow = 0;
        s.state = State::Ready;
      } else {
        s.state = State::Enabled;
      }
      break;
    case MSG_RESET:
      s.pendingCount = 0;
      s.state = State::Enabled;
      break;
    case MSG_STOPFEEDER:
      // The image in hand still counts, so 5 becomes 1, while 0 stays 0.
      s.pendingCount = std::min<uint16_t>(s.pendingCount, 1);
      break;
    default:  // MSG_GET
      break;
  }
  // The record is optional here: the count and state have already changed when pData is null.
  if (call.pData) {
    TW_PENDINGXFERS pending{};
    pending.Count = s.state >= State::Enabled ? s.pendingCount : 0;
    pending.EOJ = 0;
    std::memcpy(call.pData, &pending, sizeof pending);
  }
  return TWRC_SUCCESS;
}

}  // namespace vscanner
