/* The scanner's dialog template and its controls: shared by the resource
   script (dialog.rc) and the dialog's window code (dialog_win32.cpp). */
#pragma once

#define IDD_VSCANNER 100
#define IDC_MODE 1001
#define IDC_RESOLUTION 1002
#define IDC_PAPER 1003
#define IDC_FLATBED 1004
#define IDC_FEEDER 1005
#define IDC_DUPLEX 1006
#define IDC_BRIGHTNESS 1007
#define IDC_BRIGHTNESS_VALUE 1008
#define IDC_CONTRAST 1009
#define IDC_CONTRAST_VALUE 1010
#define IDC_PREVIEW 1011
