// The three image transfers and the end of each, one call each, with the
// rules for the blocks they hand over.
#pragma once

#include "twapp/source_win32.hpp"

namespace twapp {

// DAT_IMAGENATIVEXFER: on TWRC_XFERDONE `image` is the DIB, the
// application's to free (with the DSM's functions: OwnedBlock); on any
// other return a block the source left anyway is freed and `image` is NULL.
TW_UINT16 NativeTransfer(Source& source, TW_HANDLE& image);

// One DAT_IMAGEMEMXFER strip into the application's buffer (TWMF_APPOWNS |
// TWMF_POINTER); the descriptor fields start as TWON_DONTCARE for the
// source to fill.
TW_UINT16 MemoryStrip(Source& source, void* buffer, TW_UINT32 size, TW_IMAGEMEMXFER& strip);

// DAT_SETUPFILEXFER / MSG_SET with a setup from FillSetupFile (values.hpp),
// then DAT_IMAGEFILEXFER / MSG_GET: the source writes the file.
TW_UINT16 NameFile(Source& source, TW_SETUPFILEXFER& setup);
TW_UINT16 FileTransfer(Source& source);

// DAT_PENDINGXFERS / MSG_ENDXFER; `pending` the images still to come (0
// when the call fails).
TW_UINT16 EndTransfer(Source& source, TW_UINT16& pending);
// DAT_PENDINGXFERS / MSG_RESET: no more images this session.
TW_UINT16 ResetTransfers(Source& source);

}  // namespace twapp
