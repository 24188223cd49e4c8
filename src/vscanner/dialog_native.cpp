// The native build shows no windows: ShowUI changes nothing there.
#include "vscanner/dialog_window.hpp"

namespace vscanner {

bool DialogsPossible() { return false; }
void ShowRequestedDialog(SharedScanner&, void*, bool) {}
void CloseScannerDialog() {}

}  // namespace vscanner
