/*
 * Runs a benchmark's TWAIN session on top of the shared twapp classes. dsm_ finds and opens the
 * source, source_ carries the operations, and waiter_ receives the notice that EnableAndWait
 * blocks on. Sessions go from OpenDsm and OpenSource through settings and EnableAndWait to a
 * transfer, then EndTransfer and Disable. Failures come back as false or a zero byte count, with
 * an error text from the opening and waiting steps.
 */
#include "bench/twain_app.hpp"

#include "twain/fix32.hpp"
#include "twapp/capability.hpp"
#include "twapp/identity.hpp"
#include "twapp/transfer.hpp"
#include "version/version.h"

namespace bench {

bool TwainApp::OpenDsm(std::string& error) {
  // The window is created only once the library has loaded, and it must exist before dsm_.Open,
  // which takes its handle as the parent.
  if (!dsm_.Load(L"" TW_DSM_FILE, error) || !window_.Create(L"bench", error)) return false;
  const TW_IDENTITY app = twapp::ProjectAppIdentity("Benchmarks", "bench", "bench " ORVALE_VERSION_TEXT, 4);
  return dsm_.Open(app, window_.Handle(), error);
}

void TwainApp::CloseDsm() { dsm_.Close(); }

bool TwainApp::OpenSource(const char* name, std::string& error) {
  TW_IDENTITY found;
  if (!dsm_.Find(name, found)) return error = std::string("no source named ") + name, false;
  if (source_.Open(found) != TWRC_SUCCESS)
    return error = std::string("MSG_OPENDS failed for ") + name, false;
  // Any delivery other than the callback is refused, so a run never goes on with a different
  // notification path. The source is already open here, so CloseSource is still due after this
  // failure.
  if (source_.Listen(waiter_, true) != twapp::Delivery::Callback)
    return error = "MSG_REGISTER_CALLBACK failed", false;
  return true;
}

TW_UINT16 TwainApp::ConditionCode() {
  TW_STATUS status;
  source_.Link().Condition(&source_.Identity(), status);
  return status.ConditionCode;
}

bool TwainApp::SetOneValue(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT32 value) {
  const TW_UINT16 rc = twapp::SetOneValue(source_, {cap, itemType, value});
  // An adjusted value, reported as TWRC_CHECKSTATUS, passes as success.
  return rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS;
}

bool TwainApp::GetCurrent(TW_UINT16 cap) {
  TW_UINT16 conType;
  // The contents are dropped on return; only whether the query succeeded matters to the caller.
  std::vector<uint8_t> container;
  return twapp::GetContainer(source_, cap, MSG_GETCURRENT, conType, container) == TWRC_SUCCESS;
}

bool TwainApp::SetFrame(double widthInches, double heightInches) {
  TW_IMAGELAYOUT layout{};
  layout.Frame.Right = twain::fix32::Fix(widthInches);
  layout.Frame.Bottom = twain::fix32::Fix(heightInches);
  layout.DocumentNumber = layout.PageNumber = layout.FrameNumber = 1;
  const TW_UINT16 rc = source_.Call(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout);
  return rc == TWRC_SUCCESS || rc == TWRC_CHECKSTATUS;
}

bool TwainApp::EnableAndWait(std::string& error) {
  // Reset comes before enabling so that a notice sent during MSG_ENABLEDS is kept for the wait
  // below.
  waiter_.Reset();
  TW_USERINTERFACE ui{FALSE, FALSE, window_.Handle()};
  if (source_.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui) != TWRC_SUCCESS)
    return error = "MSG_ENABLEDS failed", false;
  // 0 stands for a timeout. Any other notice except MSG_XFERREADY is reported as a close request.
  // The 30000 ms must agree with the 30 s in the error text.
  const TW_UINT16 notice = waiter_.Wait(source_, 30000);
  if (notice == 0) return error = "no MSG_XFERREADY within 30 s", false;
  if (notice != MSG_XFERREADY) return error = "the source asked to be closed", false;
  return true;
}

bool TwainApp::Disable() {
  TW_USERINTERFACE ui{FALSE, FALSE, window_.Handle()};
  return source_.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui) == TWRC_SUCCESS;
}

uint64_t TwainApp::TransferNative() {
  TW_HANDLE handle;
  if (twapp::NativeTransfer(source_, handle) != TWRC_XFERDONE || !handle) return 0;
  // The block is owned from here on, and its size is read before image goes out of scope.
  const twapp::OwnedBlock image(dsm_.Mem(), handle);
  return image.Size();
}

uint64_t TwainApp::TransferMemory(uint32_t bufferBytes, uint32_t& calls) {
  calls = 0;
  void* buffer = VirtualAlloc(nullptr, bufferBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!buffer) return 0;
  uint64_t total = 0;
  for (;;) {
    TW_IMAGEMEMXFER strip;
    const TW_UINT16 rc = twapp::MemoryStrip(source_, buffer, bufferBytes, strip);
    ++calls;
    if (rc != TWRC_SUCCESS && rc != TWRC_XFERDONE) {
      // Bytes from earlier strips are thrown away, so a partial image is never reported as a
      // smaller one; calls still includes the failed request.
      total = 0;
      break;
    }
    total += strip.BytesWritten;
    if (rc == TWRC_XFERDONE) break;
  }
  VirtualFree(buffer, 0, MEM_RELEASE);
  return total;
}

bool TwainApp::EndTransfer() {
  TW_UINT16 pending;
  if (twapp::EndTransfer(source_, pending) != TWRC_SUCCESS) return false;
  // Remaining images are dropped so that the next enable starts afresh. The result of the reset
  // does not affect the return value.
  if (pending != 0) twapp::ResetTransfers(source_);
  return true;
}

}  // namespace bench
