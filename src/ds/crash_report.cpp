/*
 * Keeps one crash description in a fixed buffer, where an empty string means no crash; the two
 * note functions fill it and the status answer reads it back.
 */
#include "ds/crash_report.hpp"

#include <cstdio>
#include <cstring>

#include "ds/marshal_blocks.hpp"
#include "twain/twain.hpp"

namespace ds {

namespace {

// Codes of the system's exceptions: severity "error" in the top two bits.
constexpr uint32_t kExceptionSeverity = 0xC0000000;

}  // namespace

void ClearCrashReport(CrashReport& report) { report = {}; }

void NoteFault(CrashReport& report, const char* fault) {
  std::snprintf(report.fault, sizeof report.fault, "%s", fault);
}

void NoteCompanionExit(CrashReport& report, uint32_t code) {
  // Words already noted win over the exit code. Both top bits must be set: 0xC0000005 is kept,
  // while 1 or 0x80000003 leaves the report empty.
  if (report.fault[0] != '\0' || (code & kExceptionSeverity) != kExceptionSeverity) return;
  std::snprintf(report.fault, sizeof report.fault, "exception 0x%08lX",
                static_cast<unsigned long>(code));
}

uint16_t AnswerStatusUtf8(const CrashReport& report, void* pData) {
  TW_STATUSUTF8 status;
  std::memcpy(&status, pData, sizeof status);
  if (report.fault[0] == '\0' || status.Status.ConditionCode != TWCC_OPERATIONERROR) return TWRC_FAILURE;
  // The fixed words take 34 characters, so 48 spare bytes hold them around the longest fault.
  char text[sizeof report.fault + 48];
  const int length = std::snprintf(text, sizeof text, "the driver crashed (%s); see the log", report.fault);
  if (length <= 0 || size_t(length) >= sizeof text) return TWRC_FAILURE;
  // Counts the terminating zero, which is copied into the block too.
  const uint32_t size = uint32_t(length) + 1;
  const platform::Block block = NewBlockWith({reinterpret_cast<const uint8_t*>(text), size});
  if (!block) return TWRC_FAILURE;
  status.Size = size;
  status.UTF8string = block;
  // Written back only once the block exists, so every failure leaves the caller's structure
  // untouched.
  std::memcpy(pData, &status, sizeof status);
  return TWRC_SUCCESS;
}

}  // namespace ds
