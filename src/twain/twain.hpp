// TWAIN 2 definitions used by every binary of the project: the data source,
// the companion, the virtual scanner, the DSM stand-in and twscan.
//
// The structures are the native ones of the build that includes this header:
// pointer-sized fields follow the target (8 bytes on Win64, 4 on Win32), all
// structures packed to 2 bytes as the standard requires. The wire formats in
// src/protocol never use these structures; they have fixed 64-bit layouts of
// their own, so a 32-bit companion reads them correctly.
#pragma once

#include <cstddef>
#include <cstdint>

// The calling convention of every TWAIN entry, callback and memory function,
// and the folder under %WINDIR% where a DSM of this width finds its sources.
#if defined(_WIN32) && !defined(_WIN64)
#define TW_CALLINGSTYLE __stdcall
#define TW_SOURCE_FOLDER "twain_32"
#else
#define TW_CALLINGSTYLE
// Win64 has one calling convention for these functions, so the macro above expands to nothing.
// This branch also serves builds that are not for Windows, as the condition asks for _WIN32
// without _WIN64.
#define TW_SOURCE_FOLDER "twain_64"
#endif
// The DSM's file: TWAIN 2's, in the system folder of each width, and
// 32-bit Windows' TWAIN 1.x one, in %WINDIR%.
#define TW_DSM_FILE "TWAINDSM.dll"
#define TW_DSM1_FILE "twain_32.dll"

using TW_INT8 = int8_t;
using TW_INT16 = int16_t;
using TW_INT32 = int32_t;
using TW_UINT8 = uint8_t;
using TW_UINT16 = uint16_t;
using TW_UINT32 = uint32_t;
using TW_BOOL = uint16_t;
using TW_HANDLE = void*;
using TW_MEMREF = void*;
using TW_UINTPTR = uintptr_t;
using TW_STR32 = char[34];
using TW_STR64 = char[66];
using TW_STR128 = char[130];
using TW_STR255 = char[256];

// ---- Data groups and data argument types --------------------------------
constexpr TW_UINT32 DG_CONTROL = 0x0001;
constexpr TW_UINT32 DG_IMAGE = 0x0002;
constexpr TW_UINT32 DG_AUDIO = 0x0004;
// The DF_ flags travel in TW_IDENTITY's SupportedGroups beside the DG_ bits, so mask them off
// before treating the field as groups: 0x20000003 is DF_APP2 with DG_CONTROL and DG_IMAGE.
constexpr TW_UINT32 DF_DSM2 = 0x10000000;
constexpr TW_UINT32 DF_APP2 = 0x20000000;
constexpr TW_UINT32 DF_DS2 = 0x40000000;

constexpr TW_UINT16 DAT_NULL = 0x0000;
constexpr TW_UINT16 DAT_CAPABILITY = 0x0001;
constexpr TW_UINT16 DAT_EVENT = 0x0002;
constexpr TW_UINT16 DAT_IDENTITY = 0x0003;
constexpr TW_UINT16 DAT_PARENT = 0x0004;
constexpr TW_UINT16 DAT_PENDINGXFERS = 0x0005;
constexpr TW_UINT16 DAT_SETUPMEMXFER = 0x0006;
constexpr TW_UINT16 DAT_SETUPFILEXFER = 0x0007;
constexpr TW_UINT16 DAT_STATUS = 0x0008;
constexpr TW_UINT16 DAT_USERINTERFACE = 0x0009;
constexpr TW_UINT16 DAT_XFERGROUP = 0x000A;
// This type and the three DAT_AUDIO ones have no row in names.cpp, so Name returns NULL for them
// and a caller has to print the number.
constexpr TW_UINT16 DAT_TWUNKIDENTITY = 0x000B;
constexpr TW_UINT16 DAT_CUSTOMDSDATA = 0x000C;
constexpr TW_UINT16 DAT_DEVICEEVENT = 0x000D;
constexpr TW_UINT16 DAT_FILESYSTEM = 0x000E;
constexpr TW_UINT16 DAT_PASSTHRU = 0x000F;
constexpr TW_UINT16 DAT_CALLBACK = 0x0010;
constexpr TW_UINT16 DAT_STATUSUTF8 = 0x0011;
constexpr TW_UINT16 DAT_CALLBACK2 = 0x0012;
constexpr TW_UINT16 DAT_IMAGEINFO = 0x0101;
constexpr TW_UINT16 DAT_IMAGELAYOUT = 0x0102;
constexpr TW_UINT16 DAT_IMAGEMEMXFER = 0x0103;
constexpr TW_UINT16 DAT_IMAGENATIVEXFER = 0x0104;
constexpr TW_UINT16 DAT_IMAGEFILEXFER = 0x0105;
constexpr TW_UINT16 DAT_CIECOLOR = 0x0106;
constexpr TW_UINT16 DAT_GRAYRESPONSE = 0x0107;
constexpr TW_UINT16 DAT_RGBRESPONSE = 0x0108;
constexpr TW_UINT16 DAT_JPEGCOMPRESSION = 0x0109;
constexpr TW_UINT16 DAT_PALETTE8 = 0x010A;
constexpr TW_UINT16 DAT_EXTIMAGEINFO = 0x010B;
constexpr TW_UINT16 DAT_FILTER = 0x010C;
constexpr TW_UINT16 DAT_AUDIOFILEXFER = 0x0201;
constexpr TW_UINT16 DAT_AUDIOINFO = 0x0202;
constexpr TW_UINT16 DAT_AUDIONATIVEXFER = 0x0203;
// From here the high byte no longer tells the data group: DAT_ICCPROFILE goes with DG_IMAGE, but
// DAT_ENTRYPOINT, two numbers on, goes with DG_CONTROL.
constexpr TW_UINT16 DAT_ICCPROFILE = 0x0401;
constexpr TW_UINT16 DAT_IMAGEMEMFILEXFER = 0x0402;
constexpr TW_UINT16 DAT_ENTRYPOINT = 0x0403;

// ---- Messages ------------------------------------------------------------
constexpr TW_UINT16 MSG_NULL = 0x0000;
constexpr TW_UINT16 MSG_GET = 0x0001;
constexpr TW_UINT16 MSG_GETCURRENT = 0x0002;
constexpr TW_UINT16 MSG_GETDEFAULT = 0x0003;
constexpr TW_UINT16 MSG_GETFIRST = 0x0004;
constexpr TW_UINT16 MSG_GETNEXT = 0x0005;
constexpr TW_UINT16 MSG_SET = 0x0006;
constexpr TW_UINT16 MSG_RESET = 0x0007;
constexpr TW_UINT16 MSG_QUERYSUPPORT = 0x0008;
constexpr TW_UINT16 MSG_GETHELP = 0x0009;
constexpr TW_UINT16 MSG_GETLABEL = 0x000A;
constexpr TW_UINT16 MSG_GETLABELENUM = 0x000B;
constexpr TW_UINT16 MSG_SETCONSTRAINT = 0x000C;
// This message and the next three are the ones IsNotification accepts; they go from the source to
// the application, against the direction of the other operations.
constexpr TW_UINT16 MSG_XFERREADY = 0x0101;
constexpr TW_UINT16 MSG_CLOSEDSREQ = 0x0102;
constexpr TW_UINT16 MSG_CLOSEDSOK = 0x0103;
constexpr TW_UINT16 MSG_DEVICEEVENT = 0x0104;
constexpr TW_UINT16 MSG_OPENDSM = 0x0301;
constexpr TW_UINT16 MSG_CLOSEDSM = 0x0302;
constexpr TW_UINT16 MSG_OPENDS = 0x0401;
constexpr TW_UINT16 MSG_CLOSEDS = 0x0402;
constexpr TW_UINT16 MSG_USERSELECT = 0x0403;
constexpr TW_UINT16 MSG_DISABLEDS = 0x0501;
constexpr TW_UINT16 MSG_ENABLEDS = 0x0502;
constexpr TW_UINT16 MSG_ENABLEDSUIONLY = 0x0503;
constexpr TW_UINT16 MSG_PROCESSEVENT = 0x0601;
constexpr TW_UINT16 MSG_ENDXFER = 0x0701;
constexpr TW_UINT16 MSG_STOPFEEDER = 0x0702;
constexpr TW_UINT16 MSG_PASSTHRU = 0x0901;
constexpr TW_UINT16 MSG_REGISTER_CALLBACK = 0x0902;
constexpr TW_UINT16 MSG_RESETALL = 0x0A01;

// ---- Return codes and condition codes ------------------------------------
constexpr TW_UINT16 TWRC_SUCCESS = 0;
constexpr TW_UINT16 TWRC_FAILURE = 1;
constexpr TW_UINT16 TWRC_CHECKSTATUS = 2;
constexpr TW_UINT16 TWRC_CANCEL = 3;
// This and the next are both ordinary answers to MSG_PROCESSEVENT, saying whether the event
// belonged to the source; neither is an error.
constexpr TW_UINT16 TWRC_DSEVENT = 4;
constexpr TW_UINT16 TWRC_NOTDSEVENT = 5;
// A finished image transfer answers with this and not with TWRC_SUCCESS, so a test for 0 alone
// would take a good transfer for a failed one.
constexpr TW_UINT16 TWRC_XFERDONE = 6;
constexpr TW_UINT16 TWRC_ENDOFLIST = 7;
// This and the next also appear in TW_INFO's ReturnCode, where each requested item gets a result
// of its own.
constexpr TW_UINT16 TWRC_INFONOTSUPPORTED = 8;
constexpr TW_UINT16 TWRC_DATANOTAVAILABLE = 9;
constexpr TW_UINT16 TWRC_BUSY = 10;
constexpr TW_UINT16 TWRC_SCANNERLOCKED = 11;

constexpr TW_UINT16 TWCC_SUCCESS = 0;
constexpr TW_UINT16 TWCC_BUMMER = 1;
constexpr TW_UINT16 TWCC_LOWMEMORY = 2;
constexpr TW_UINT16 TWCC_NODS = 3;
constexpr TW_UINT16 TWCC_MAXCONNECTIONS = 4;
constexpr TW_UINT16 TWCC_OPERATIONERROR = 5;
constexpr TW_UINT16 TWCC_BADCAP = 6;
// The numbers have gaps, here after 6 and again before 29, which is why names are searched for and
// not indexed.
constexpr TW_UINT16 TWCC_BADPROTOCOL = 9;
constexpr TW_UINT16 TWCC_BADVALUE = 10;
constexpr TW_UINT16 TWCC_SEQERROR = 11;
constexpr TW_UINT16 TWCC_BADDEST = 12;
constexpr TW_UINT16 TWCC_CAPUNSUPPORTED = 13;
constexpr TW_UINT16 TWCC_CAPBADOPERATION = 14;
constexpr TW_UINT16 TWCC_CAPSEQERROR = 15;
constexpr TW_UINT16 TWCC_DENIED = 16;
constexpr TW_UINT16 TWCC_FILEEXISTS = 17;
constexpr TW_UINT16 TWCC_FILENOTFOUND = 18;
constexpr TW_UINT16 TWCC_NOTEMPTY = 19;
constexpr TW_UINT16 TWCC_PAPERJAM = 20;
constexpr TW_UINT16 TWCC_PAPERDOUBLEFEED = 21;
constexpr TW_UINT16 TWCC_FILEWRITEERROR = 22;
constexpr TW_UINT16 TWCC_CHECKDEVICEONLINE = 23;
constexpr TW_UINT16 TWCC_NOMEDIA = 29;

// ---- Item types and containers ---------------------------------------------
constexpr TW_UINT16 TWTY_INT8 = 0x0000;
constexpr TW_UINT16 TWTY_INT16 = 0x0001;
constexpr TW_UINT16 TWTY_INT32 = 0x0002;
constexpr TW_UINT16 TWTY_UINT8 = 0x0003;
constexpr TW_UINT16 TWTY_UINT16 = 0x0004;
constexpr TW_UINT16 TWTY_UINT32 = 0x0005;
constexpr TW_UINT16 TWTY_BOOL = 0x0006;
constexpr TW_UINT16 TWTY_FIX32 = 0x0007;
constexpr TW_UINT16 TWTY_FRAME = 0x0008;
constexpr TW_UINT16 TWTY_STR32 = 0x0009;
constexpr TW_UINT16 TWTY_STR64 = 0x000A;
constexpr TW_UINT16 TWTY_STR128 = 0x000B;
constexpr TW_UINT16 TWTY_STR255 = 0x000C;
constexpr TW_UINT16 TWTY_STR1024 = 0x000D;
constexpr TW_UINT16 TWTY_UNI512 = 0x000E;
// ItemSize uses the type numbers as indexes and asserts that its table has exactly TWTY_HANDLE
// entries, 15 for the types 0 to 14. A type inserted below needs its size there at the same
// position.
constexpr TW_UINT16 TWTY_HANDLE = 0x000F;

constexpr TW_UINT16 TWON_ARRAY = 3;
constexpr TW_UINT16 TWON_ENUMERATION = 4;
constexpr TW_UINT16 TWON_ONEVALUE = 5;
constexpr TW_UINT16 TWON_RANGE = 6;
// All bits set in the width of the field it fills, 16 bits here and 32 below, so the two cannot be
// exchanged in a comparison.
constexpr TW_UINT16 TWON_DONTCARE16 = 0xFFFF;
constexpr TW_UINT32 TWON_DONTCARE32 = 0xFFFFFFFF;

// Memory flags of TW_MEMORY.
constexpr TW_UINT32 TWMF_APPOWNS = 0x0001;
// One of the three owner bits is combined with one of the two form bits below: memory the
// application owns, passed as a plain pointer, is TWMF_APPOWNS | TWMF_POINTER = 0x0009.
constexpr TW_UINT32 TWMF_DSMOWNS = 0x0002;
constexpr TW_UINT32 TWMF_DSOWNS = 0x0004;
constexpr TW_UINT32 TWMF_POINTER = 0x0008;
constexpr TW_UINT32 TWMF_HANDLE = 0x0010;

// MSG_QUERYSUPPORT flags.
constexpr TW_INT32 TWQC_GET = 0x0001;
// The bits do not follow the message numbers (MSG_SET is 6, its bit 0x0002), so they cannot be
// computed from a message. A capability that can only be read reports GET, GETDEFAULT and
// GETCURRENT, 0x000D.
constexpr TW_INT32 TWQC_SET = 0x0002;
constexpr TW_INT32 TWQC_GETDEFAULT = 0x0004;
constexpr TW_INT32 TWQC_GETCURRENT = 0x0008;
constexpr TW_INT32 TWQC_RESET = 0x0010;
constexpr TW_INT32 TWQC_SETCONSTRAINT = 0x0020;

// ---- Capabilities ----------------------------------------------------------
constexpr TW_UINT16 CAP_XFERCOUNT = 0x0001;
constexpr TW_UINT16 ICAP_COMPRESSION = 0x0100;
constexpr TW_UINT16 ICAP_PIXELTYPE = 0x0101;
// Resolutions, frames and physical sizes are expressed in this unit, so a change of unit changes
// how they read: 300 dots per inch is about 118.11 per centimeter.
constexpr TW_UINT16 ICAP_UNITS = 0x0102;
constexpr TW_UINT16 ICAP_XFERMECH = 0x0103;
constexpr TW_UINT16 CAP_FEEDERENABLED = 0x1002;
constexpr TW_UINT16 CAP_FEEDERLOADED = 0x1003;
constexpr TW_UINT16 CAP_SUPPORTEDCAPS = 0x1005;
constexpr TW_UINT16 CAP_AUTOFEED = 0x1007;
constexpr TW_UINT16 CAP_INDICATORS = 0x100B;
constexpr TW_UINT16 CAP_PAPERDETECTABLE = 0x100D;
constexpr TW_UINT16 CAP_UICONTROLLABLE = 0x100E;
constexpr TW_UINT16 CAP_DEVICEONLINE = 0x100F;
constexpr TW_UINT16 CAP_DUPLEX = 0x1012;
constexpr TW_UINT16 CAP_DUPLEXENABLED = 0x1013;
constexpr TW_UINT16 CAP_ENABLEDSUIONLY = 0x1014;
constexpr TW_UINT16 CAP_CUSTOMDSDATA = 0x1015;
constexpr TW_UINT16 CAP_SUPPORTEDDATS = 0x103E;
constexpr TW_UINT16 ICAP_BRIGHTNESS = 0x1101;
constexpr TW_UINT16 ICAP_CONTRAST = 0x1103;
constexpr TW_UINT16 ICAP_GAMMA = 0x1108;
constexpr TW_UINT16 ICAP_IMAGEFILEFORMAT = 0x110C;
constexpr TW_UINT16 ICAP_ORIENTATION = 0x1110;
constexpr TW_UINT16 ICAP_PHYSICALWIDTH = 0x1111;
constexpr TW_UINT16 ICAP_PHYSICALHEIGHT = 0x1112;
constexpr TW_UINT16 ICAP_FRAMES = 0x1114;
constexpr TW_UINT16 ICAP_XNATIVERESOLUTION = 0x1116;
constexpr TW_UINT16 ICAP_YNATIVERESOLUTION = 0x1117;
constexpr TW_UINT16 ICAP_XRESOLUTION = 0x1118;
constexpr TW_UINT16 ICAP_YRESOLUTION = 0x1119;
constexpr TW_UINT16 ICAP_MAXFRAMES = 0x111A;
constexpr TW_UINT16 ICAP_BITORDER = 0x111C;
constexpr TW_UINT16 ICAP_PIXELFLAVOR = 0x111F;
constexpr TW_UINT16 ICAP_PLANARCHUNKY = 0x1120;
constexpr TW_UINT16 ICAP_SUPPORTEDSIZES = 0x1122;
constexpr TW_UINT16 ICAP_THRESHOLD = 0x1123;
constexpr TW_UINT16 ICAP_BITDEPTH = 0x112B;
constexpr TW_UINT16 ICAP_UNDEFINEDIMAGESIZE = 0x112D;
constexpr TW_UINT16 ICAP_EXTIMAGEINFO = 0x112F;
constexpr TW_UINT16 ICAP_SUPPORTEDEXTIMAGEINFO = 0x115E;

// Capability values.
constexpr TW_UINT16 TWCP_NONE = 0;
constexpr TW_UINT16 TWPT_BW = 0;
constexpr TW_UINT16 TWPT_GRAY = 1;
constexpr TW_UINT16 TWPT_RGB = 2;
constexpr TW_UINT16 TWPT_PALETTE = 3;
constexpr TW_UINT16 TWPT_CMY = 4;
constexpr TW_UINT16 TWPT_CMYK = 5;
constexpr TW_UINT16 TWPT_YUV = 6;
constexpr TW_UINT16 TWPT_YUVK = 7;
constexpr TW_UINT16 TWPT_CIEXYZ = 8;
constexpr TW_UINT16 TWPT_LAB = 9;
constexpr TW_UINT16 TWPT_SRGB = 10;
// The numbers jump from 10 to 16, so a loop up to the last pixel type would pass through values
// without a name.
constexpr TW_UINT16 TWPT_INFRARED = 16;
constexpr TW_UINT16 TWUN_INCHES = 0;
constexpr TW_UINT16 TWUN_CENTIMETERS = 1;
// Picas are 6, points 72 and twips 1440 to the inch: a width of 8.5 inches is 51 picas, 612 points
// or 12240 twips.
constexpr TW_UINT16 TWUN_PICAS = 2;
constexpr TW_UINT16 TWUN_POINTS = 3;
constexpr TW_UINT16 TWUN_TWIPS = 4;
constexpr TW_UINT16 TWUN_PIXELS = 5;
constexpr TW_UINT16 TWUN_MILLIMETERS = 6;
constexpr TW_UINT16 TWSX_NATIVE = 0;
constexpr TW_UINT16 TWSX_FILE = 1;
constexpr TW_UINT16 TWSX_MEMORY = 2;
constexpr TW_UINT16 TWBO_LSBFIRST = 0;
// The leftmost pixel of a one-bit row lies in bit 7 of its byte; with TWBO_LSBFIRST it lies in bit
// 0.
constexpr TW_UINT16 TWBO_MSBFIRST = 1;
constexpr TW_UINT16 TWPC_CHUNKY = 0;
// Chocolate means that 0 is the darkest value, so a cleared bit in a black and white image is
// black.
constexpr TW_UINT16 TWPF_CHOCOLATE = 0;
constexpr TW_UINT16 TWFF_TIFF = 0;
constexpr TW_UINT16 TWFF_BMP = 2;
constexpr TW_UINT16 TWSS_NONE = 0;
constexpr TW_UINT16 TWSS_A4 = 1;
constexpr TW_UINT16 TWSS_JISB5 = 2;
constexpr TW_UINT16 TWSS_USLETTER = 3;
constexpr TW_UINT16 TWSS_USLEGAL = 4;
constexpr TW_UINT16 TWSS_A5 = 5;
constexpr TW_UINT16 TWSS_USEXECUTIVE = 10;
constexpr TW_UINT16 TWSS_A3 = 11;
constexpr TW_UINT16 TWOR_ROT0 = 0;
// Each step is a quarter turn, so the angle is the value times 90: TWOR_ROT270 is 3.
constexpr TW_UINT16 TWOR_ROT90 = 1;
constexpr TW_UINT16 TWOR_ROT180 = 2;
constexpr TW_UINT16 TWOR_ROT270 = 3;
constexpr TW_UINT16 TWDX_NONE = 0;
constexpr TW_UINT16 TWDX_1PASSDUPLEX = 1;
constexpr TW_UINT16 TWDX_2PASSDUPLEX = 2;

// Extended image information identifiers.
constexpr TW_UINT16 TWEI_BARCODETEXT = 0x1202;
constexpr TW_UINT16 TWEI_DOCUMENTNUMBER = 0x123A;
constexpr TW_UINT16 TWEI_PAGENUMBER = 0x123B;
constexpr TW_UINT16 TWEI_FRAMENUMBER = 0x123D;
constexpr TW_UINT16 TWEI_FRAME = 0x123E;
constexpr TW_UINT16 TWEI_PIXELFLAVOR = 0x123F;
constexpr TW_UINT16 TWEI_PAGESIDE = 0x1245;
constexpr TW_UINT16 TWEI_PRINTERTEXT = 0x124A;

// ---- Structures ------------------------------------------------------------
#pragma pack(push, 2)

struct TW_FIX32 {
  // Frac is unsigned and always adds to Whole, also below zero: -0.5 is Whole -1 with Frac 0x8000,
  // not Whole 0 with a negative fraction.
  TW_INT16 Whole;
  TW_UINT16 Frac;
};

// Holds edges, not a size: the width is Right minus Left, and the height Bottom minus Top.
struct TW_FRAME {
  TW_FIX32 Left, Top, Right, Bottom;
};

struct TW_VERSION {
  TW_UINT16 MajorNum;
  TW_UINT16 MinorNum;
  TW_UINT16 Language;
  TW_UINT16 Country;
  TW_STR32 Info;
};

// The packing puts SupportedGroups at 50, which is no multiple of four: 4 for Id, 42 for Version
// and 2 for each protocol number come before it. Id is given by the DSM, which uses it to tell the
// parties apart.
struct TW_IDENTITY {
  TW_UINT32 Id;
  TW_VERSION Version;
  TW_UINT16 ProtocolMajor;
  TW_UINT16 ProtocolMinor;
  TW_UINT32 SupportedGroups;
  TW_STR32 Manufacturer;
  TW_STR32 ProductFamily;
  TW_STR32 ProductName;
};

struct TW_CAPABILITY {
  TW_UINT16 Cap;
  // Says which container structure hContainer leads to, one of the TWON_ values, so it has to be
  // looked at before the memory is read.
  TW_UINT16 ConType;
  // A handle, to be locked before use and unlocked after. By TWAIN's rules the application frees
  // the container, both after a get, where the source allocated it, and after a set, where it did
  // so itself.
  TW_HANDLE hContainer;
};

struct TW_ONEVALUE {
  TW_UINT16 ItemType;
  // Four bytes hold the smaller types; a larger item begins here and runs past the structure, so a
  // TWTY_FRAME container needs 2 + 16 = 18 bytes, not sizeof. Smaller numbers and TWTY_FIX32 are
  // read from these bits by ItemType.
  TW_UINT32 Item;
};

struct TW_ARRAY {
  TW_UINT16 ItemType;
  TW_UINT32 NumItems;
  // Only marks where the items start. The size is offsetof(ItemList) plus NumItems times the item
  // size, 6 + 5 * 2 = 16 for five TWTY_UINT16; sizeof would count the placeholder and its padding.
  TW_UINT8 ItemList[1];
};

struct TW_ENUMERATION {
  TW_UINT16 ItemType;
  TW_UINT32 NumItems;
  // This and DefaultIndex are positions in ItemList counted from 0, not values, so they must be
  // below NumItems before they are used.
  TW_UINT32 CurrentIndex;
  TW_UINT32 DefaultIndex;
  TW_UINT8 ItemList[1];
};

// Each of the five numbers is a 32-bit slot whose meaning depends on ItemType, so TWTY_FIX32
// ranges must be converted before any arithmetic. A range from 75 to 600 in steps of 25 holds (600
// - 75) / 25 + 1 = 22 values.
struct TW_RANGE {
  TW_UINT16 ItemType;
  TW_UINT32 MinValue;
  TW_UINT32 MaxValue;
  TW_UINT32 StepSize;
  TW_UINT32 DefaultValue;
  TW_UINT32 CurrentValue;
};

struct TW_CUSTOMDSDATA {
  // The length is carried separately because the memory behind a handle may be larger than what
  // was asked for.
  TW_UINT32 InfoLength;
  TW_HANDLE hData;
};

struct TW_EVENT {
  TW_MEMREF pEvent;
  // Filled in by the source while it handles MSG_PROCESSEVENT: a notification for the application,
  // or MSG_NULL when there is none.
  TW_UINT16 TWMessage;
};

struct TW_STATUS {
  TW_UINT16 ConditionCode;
  TW_UINT16 Data;
};

// DAT_STATUSUTF8: a status in words; the source allocates UTF8string and
// the application frees it.
struct TW_STATUSUTF8 {
  TW_STATUS Status;
  TW_UINT32 Size;  // bytes of UTF8string, its terminating zero included
  TW_HANDLE UTF8string;
};

struct TW_USERINTERFACE {
  TW_BOOL ShowUI;
  TW_BOOL ModalUI;
  TW_HANDLE hParent;
};

struct TW_SETUPFILEXFER {
  // Room for 255 bytes and the terminating zero, which limits the whole path and not just the
  // file's name.
  TW_STR255 FileName;
  TW_UINT16 Format;
  TW_INT16 VRefNum;
};

// The source states these limits, and the application then allocates a buffer between the minimum
// and the maximum. MaxBufSize can be TWON_DONTCARE32, so it must not be taken for a size to
// allocate.
struct TW_SETUPMEMXFER {
  TW_UINT32 MinBufSize;
  TW_UINT32 MaxBufSize;
  TW_UINT32 Preferred;
};

struct TW_PENDINGXFERS {
  // 0xFFFF means that more images follow but their number is unknown; it is -1 stored in an
  // unsigned field, so do not count down from it.
  TW_UINT16 Count;
  TW_UINT32 EOJ;
};

struct TW_IMAGEINFO {
  TW_FIX32 XResolution;
  TW_FIX32 YResolution;
  TW_INT32 ImageWidth;
  TW_INT32 ImageLength;
  TW_INT16 SamplesPerPixel;
  // Eight slots whatever the image, of which SamplesPerPixel says how many count: 24-bit RGB has 3
  // samples of 8 bits each and BitsPerPixel 24.
  TW_INT16 BitsPerSample[8];
  TW_INT16 BitsPerPixel;
  TW_BOOL Planar;
  TW_INT16 PixelType;
  TW_UINT16 Compression;
};

struct TW_IMAGELAYOUT {
  TW_FRAME Frame;
  TW_UINT32 DocumentNumber;
  TW_UINT32 PageNumber;
  TW_UINT32 FrameNumber;
};

struct TW_MEMORY {
  TW_UINT32 Flags;
  TW_UINT32 Length;
  // A pointer or a handle, as Flags says; with TWMF_HANDLE it must be locked before the bytes can
  // be reached.
  TW_MEMREF TheMem;
};

struct TW_IMAGEMEMXFER {
  TW_UINT16 Compression;
  // The distance from one row to the next, padding included. 850 RGB pixels take 2550 bytes, or
  // 2552 when padded to four, so stepping by the pixel count would skew the image.
  TW_UINT32 BytesPerRow;
  TW_UINT32 Columns;
  TW_UINT32 Rows;
  TW_UINT32 XOffset;
  TW_UINT32 YOffset;
  // What the source put in the buffer, as opposed to Memory.Length, the room it was offered: 64
  // rows of 2552 bytes make 163328.
  TW_UINT32 BytesWritten;
  TW_MEMORY Memory;
};

struct TW_INFO {
  TW_UINT16 InfoID;
  TW_UINT16 ItemType;
  TW_UINT16 NumItems;
  TW_UINT16 ReturnCode;  // also called CondCode
  // Holds the value itself when all items fit in its width, otherwise a handle to them. Two
  // TWTY_UINT32 are 8 bytes and so fit on Win64 but not on Win32, while one 16-byte TWTY_FRAME
  // never fits.
  TW_UINTPTR Item;
};

struct TW_EXTIMAGEINFO {
  TW_UINT32 NumInfos;
  // The first of NumInfos entries, so the caller allocates 4 + NumInfos * sizeof(TW_INFO): three
  // take 52 bytes on Win64 and 40 on Win32.
  TW_INFO Info[1];
};

struct TW_ELEMENT8 {
  TW_UINT8 Index;
  TW_UINT8 Channel1;
  TW_UINT8 Channel2;
  TW_UINT8 Channel3;
};

struct TW_PALETTE8 {
  TW_UINT16 NumColors;
  TW_UINT16 PaletteType;
  // Always 256 entries long, 1028 bytes with the two numbers before it; NumColors tells how many
  // of them are meant.
  TW_ELEMENT8 Colors[256];
};

using DSMENTRYPROC = TW_UINT16(TW_CALLINGSTYLE*)(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16,
                                                 TW_UINT16, TW_MEMREF);
using DSENTRYPROC = TW_UINT16(TW_CALLINGSTYLE*)(TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16,
                                                TW_MEMREF);
using TWAIN_CALLBACK = TW_UINT16(TW_CALLINGSTYLE*)(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16,
                                                   TW_UINT16, TW_MEMREF);
using DSM_MEMALLOCATE = TW_HANDLE(TW_CALLINGSTYLE*)(TW_UINT32);
using DSM_MEMFREE = void(TW_CALLINGSTYLE*)(TW_HANDLE);
using DSM_MEMLOCK = TW_MEMREF(TW_CALLINGSTYLE*)(TW_HANDLE);
using DSM_MEMUNLOCK = void(TW_CALLINGSTYLE*)(TW_HANDLE);

struct TW_ENTRYPOINT {
  // The caller sets this to the structure's size before asking for the entry points.
  TW_UINT32 Size;
  DSMENTRYPROC DSM_Entry;
  // Memory from this function is a handle: lock it to get a pointer, unlock it, and release it
  // with DSM_MemFree of the same set, not with another allocator.
  DSM_MEMALLOCATE DSM_MemAllocate;
  DSM_MEMFREE DSM_MemFree;
  DSM_MEMLOCK DSM_MemLock;
  DSM_MEMUNLOCK DSM_MemUnlock;
};

struct TW_CALLBACK {
  TWAIN_CALLBACK CallBackProc;
  TW_UINT32 RefCon;
  TW_INT16 Message;
};

struct TW_CALLBACK2 {
  TWAIN_CALLBACK CallBackProc;
  // Pointer-sized, where TW_CALLBACK has 32 bits: on Win64 a pointer stored in the older structure
  // would lose its upper half.
  TW_UINTPTR RefCon;
  TW_INT16 Message;
};

#pragma pack(pop)

// ---- Layout checks -----------------------------------------------------------
// Sizes that do not depend on the pointer width.
static_assert(sizeof(TW_FIX32) == 4);
static_assert(sizeof(TW_FRAME) == 16);
static_assert(sizeof(TW_IDENTITY) == 156);
static_assert(offsetof(TW_IDENTITY, Version) == 4 && offsetof(TW_IDENTITY, ProtocolMajor) == 46 &&
              offsetof(TW_IDENTITY, ProtocolMinor) == 48 &&
              offsetof(TW_IDENTITY, SupportedGroups) == 50 &&
              offsetof(TW_IDENTITY, Manufacturer) == 54 &&
              offsetof(TW_IDENTITY, ProductFamily) == 88 &&
              offsetof(TW_IDENTITY, ProductName) == 122);
// Natural alignment would put two padding bytes after ItemType and give 8 and 24, so these fail if
// the packing is lost.
static_assert(sizeof(TW_ONEVALUE) == 6 && sizeof(TW_RANGE) == 22);
static_assert(offsetof(TW_ARRAY, ItemList) == 6 && offsetof(TW_ENUMERATION, ItemList) == 14);
static_assert(sizeof(TW_STATUS) == 4);
static_assert(sizeof(TW_SETUPFILEXFER) == 260 && offsetof(TW_SETUPFILEXFER, Format) == 256 &&
              offsetof(TW_SETUPFILEXFER, VRefNum) == 258);
static_assert(sizeof(TW_SETUPMEMXFER) == 12 && sizeof(TW_PENDINGXFERS) == 6);
static_assert(sizeof(TW_IMAGEINFO) == 42 && offsetof(TW_IMAGEINFO, BitsPerPixel) == 34 &&
              offsetof(TW_IMAGEINFO, Compression) == 40);
static_assert(sizeof(TW_IMAGELAYOUT) == 28 && offsetof(TW_IMAGELAYOUT, DocumentNumber) == 16);
static_assert(sizeof(TW_PALETTE8) == 1028);
static_assert(offsetof(TW_IMAGEMEMXFER, BytesWritten) == 22 &&
              offsetof(TW_IMAGEMEMXFER, Memory) == 26);

// The 64-bit layouts that the data source's callers use.
#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(TW_CAPABILITY) == 12 && offsetof(TW_CAPABILITY, hContainer) == 4);
static_assert(sizeof(TW_CUSTOMDSDATA) == 12 && offsetof(TW_CUSTOMDSDATA, hData) == 4);
static_assert(sizeof(TW_EVENT) == 10 && offsetof(TW_EVENT, TWMessage) == 8);
static_assert(sizeof(TW_USERINTERFACE) == 12 && offsetof(TW_USERINTERFACE, hParent) == 4);
static_assert(sizeof(TW_MEMORY) == 16 && offsetof(TW_MEMORY, TheMem) == 8);
static_assert(sizeof(TW_IMAGEMEMXFER) == 42);
static_assert(sizeof(TW_INFO) == 16 && offsetof(TW_INFO, Item) == 8);
static_assert(offsetof(TW_EXTIMAGEINFO, Info) == 4);
// Size takes 4 bytes and the five pointers follow without padding, 4 + 5 * 8 = 44; aligned to 8
// they would start at 8 instead.
static_assert(sizeof(TW_ENTRYPOINT) == 44 && offsetof(TW_ENTRYPOINT, DSM_MemAllocate) == 12 &&
              offsetof(TW_ENTRYPOINT, DSM_MemUnlock) == 36);
static_assert(sizeof(TW_CALLBACK) == 14 && sizeof(TW_CALLBACK2) == 18);
#else
static_assert(sizeof(TW_CAPABILITY) == 8 && sizeof(TW_CUSTOMDSDATA) == 8);
// The fields before Memory take 26 bytes in both widths; a 12-byte TW_MEMORY makes 38 here, a
// 16-byte one 42 on Win64.
static_assert(sizeof(TW_USERINTERFACE) == 8 && sizeof(TW_IMAGEMEMXFER) == 38);
static_assert(sizeof(TW_INFO) == 12 && sizeof(TW_ENTRYPOINT) == 24);
#endif

// ---- Added for the virtual scanner -------------------------------------------------
constexpr TW_UINT16 TWEI_BARCODECOUNT = 0x1219;
constexpr TW_UINT16 TWEI_BARCODETEXTLENGTH = 0x121C;
// For TW_VERSION's Language, as TWCY_USA is for its Country: two separate number lists, so one
// must not stand in for the other.
constexpr TW_UINT16 TWLG_ENGLISH_USA = 13;
constexpr TW_UINT16 TWCY_USA = 1;
