#include "ds/crash_report.hpp"

#include <cstdio>
#include <cstring>

#include "ds/marshal_blocks.hpp"
#include "twain/twain.hpp"

namespace ds {

CrashReportState CrashReport;

namespace {

// Codes of the system's exceptions: severity "error" in the top two bits.
constexpr uint32_t kExceptionSeverity = 0xC0000000;

}  // namespace

void ClearCrashReport() { CrashReport = {}; }

void NoteFault(const char* fault) {
  std::snprintf(CrashReport.fault, sizeof CrashReport.fault, "%s", fault);
}

void NoteCompanionExit(uint32_t code) {
  if (CrashReport.fault[0] != '\0' || (code & kExceptionSeverity) != kExceptionSeverity) return;
  std::snprintf(CrashReport.fault, sizeof CrashReport.fault, "exception 0x%08lX",
                static_cast<unsigned long>(code));
}

uint16_t AnswerStatusUtf8(void* pData) {
  TW_STATUSUTF8 status;
  std::memcpy(&status, pData, sizeof status);
  if (CrashReport.fault[0] == '\0' || status.Status.ConditionCode != TWCC_OPERATIONERROR) return TWRC_FAILURE;
  char text[sizeof CrashReport.fault + 48];
  const int length = std::snprintf(text, sizeof text, "the driver crashed (%s); see the log", CrashReport.fault);
  if (length <= 0 || size_t(length) >= sizeof text) return TWRC_FAILURE;
  const uint32_t size = uint32_t(length) + 1;
  const platform::Block block = NewBlockWith({reinterpret_cast<const uint8_t*>(text), size});
  if (!block) return TWRC_FAILURE;
  status.Size = size;
  status.UTF8string = block;
  std::memcpy(pData, &status, sizeof status);
  return TWRC_SUCCESS;
}

}  // namespace ds
