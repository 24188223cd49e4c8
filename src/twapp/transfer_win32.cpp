/*
 * Wraps the TWAIN transfer operations as single calls on a Source, handing back its return code
 * unchanged so that the caller decides how to go on.
 */
#include "twapp/transfer.hpp"

namespace twapp {

TW_UINT16 NativeTransfer(Source& source, TW_HANDLE& image) {
  image = nullptr;
  const TW_UINT16 rc = source.Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &image);
  // Only TWRC_XFERDONE passes ownership to the caller, so a block left by a cancel or failure is
  // freed here.
  if (rc != TWRC_XFERDONE && image) {
    source.Link().Mem().Free(image);
    image = nullptr;
  }
  return rc;
}

TW_UINT16 MemoryStrip(Source& source, void* buffer, TW_UINT32 size, TW_IMAGEMEMXFER& strip) {
  // Reset for each strip, since the previous answer overwrote the fields; the buffer stays the
  // caller's.
  strip = {};
  strip.Compression = TWON_DONTCARE16;
  strip.BytesPerRow = strip.Columns = strip.Rows = TWON_DONTCARE32;
  strip.XOffset = strip.YOffset = strip.BytesWritten = TWON_DONTCARE32;
  strip.Memory = {TWMF_APPOWNS | TWMF_POINTER, size, buffer};
  return source.Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
}

TW_UINT16 NameFile(Source& source, TW_SETUPFILEXFER& setup) {
  return source.Call(DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &setup);
}

TW_UINT16 FileTransfer(Source& source) {
  return source.Call(DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
}

TW_UINT16 EndTransfer(Source& source, TW_UINT16& pending) {
  TW_PENDINGXFERS transfers{};
  const TW_UINT16 rc = source.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &transfers);
  // A source that does not know how many images remain may report 65535, so test for nonzero
  // rather than counting down.
  pending = rc == TWRC_SUCCESS ? transfers.Count : 0;
  return rc;
}

TW_UINT16 ResetTransfers(Source& source) {
  TW_PENDINGXFERS transfers{};
  return source.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &transfers);
}

}  // namespace twapp
