// The scanner's triplet handlers, one per triplet family, and what they
// share. Entry (scanner.cpp) has already checked the state and pData.
#pragma once

#include "vscanner/scanner.hpp"

namespace vscanner {

struct Call {
  TW_IDENTITY* origin;
  TW_UINT16 msg;
  TW_MEMREF pData;
};
using Handler = TW_UINT16 (*)(Scanner&, const Call&);

// A failure always carries its condition code.
inline TW_UINT16 Fail(Scanner& scanner, TW_UINT16 condition) {
  scanner.condition = condition;
  return TWRC_FAILURE;
}

void Queue(Scanner& scanner, TW_UINT16 notification);

// capability.cpp
TW_UINT16 HandleCapability(Scanner&, const Call&);
// A frame in the current units within the glass; one beyond it is cut to
// the glass and reported with TWRC_CHECKSTATUS.
TW_UINT16 SetFrame(Scanner&, const FixFrame& frame);

// transfer.cpp
TW_UINT16 HandleImageInfo(Scanner&, const Call&);
TW_UINT16 HandleImageLayout(Scanner&, const Call&);
TW_UINT16 HandleSetupMemXfer(Scanner&, const Call&);
TW_UINT16 HandleSetupFileXfer(Scanner&, const Call&);
TW_UINT16 HandleImageMemXfer(Scanner&, const Call&);
TW_UINT16 HandleImageNativeXfer(Scanner&, const Call&);
TW_UINT16 HandleImageFileXfer(Scanner&, const Call&);
TW_UINT16 HandlePendingXfers(Scanner&, const Call&);
// The number of images the session can give, before XFERCOUNT applies.
uint32_t ImagesAvailable(const Scanner&);

// extinfo.cpp
TW_UINT16 HandleExtImageInfo(Scanner&, const Call&);
// The information identifiers the scanner fills, for
// ICAP_SUPPORTEDEXTIMAGEINFO.
uint32_t SupportedExtImageInfo(TW_UINT16* out, uint32_t capacity);

// The (DG << 16 | DAT) of every triplet the scanner handles, once each,
// for CAP_SUPPORTEDDATS.
uint32_t SupportedDats(TW_UINT32* out, uint32_t capacity);

}  // namespace vscanner
