/* The names of the bridge's files, for every binary, test and the setup
   program (whose include is generated from them). String literals without
   a prefix, so that each use takes the width it needs by concatenation:
   u"" ORVALE_NAME_COMPANION, L"\\" ORVALE_NAME_LOG. The build checks that
   the binaries it makes carry these names. Plain macros, as version.h. */
#ifndef ORVALE_FILE_NAMES_H
#define ORVALE_FILE_NAMES_H

/* The data source, and the companion started from its folder. */
#define ORVALE_NAME_DATA_SOURCE "Orvale64.ds"
#define ORVALE_NAME_COMPANION "Ferrox.exe"
/* Beside the companion: the driver it hosts, when there is one. */
#define ORVALE_NAME_SETTINGS "Ferrox.ini"
/* In the user's profile folder: the log, kept only when it exists. */
#define ORVALE_NAME_LOG "Ferrox.log"
/* The setup tool, and the command-line scanner. */
#define ORVALE_NAME_SETUP_TOOL "orvale-bridge.exe"
#define ORVALE_NAME_TWSCAN "twscan.exe"
/* The standalone virtual scanner of each width. */
#define ORVALE_NAME_VSCANNER64 "VirtualScanner64.ds"
#define ORVALE_NAME_VSCANNER32 "VirtualScanner32.ds"

#endif
