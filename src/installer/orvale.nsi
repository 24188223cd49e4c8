; The Windows setup program: Orvale under the 64-bit Program Files, a bridge
; per chosen 32-bit driver made by the setup tool, the virtual scanner on
; request, an Apps & Features entry and an uninstaller. scripts/installer
; builds it; it defines SOURCE_DIR, WIN64_BIN, WIN32_BIN and OUT_DIR.
;
; Command line (besides NSIS's own /S and /D=DIR):
;   /DRIVERS=NAME;NAME  bridge only these 32-bit drivers
;   /NODRIVERS          bridge none
;   /VSCANNER           install the virtual scanner (for testing)
; Exit codes: 0 installed; 1 cancelled; 2 not installed (not 64-bit Windows,
; no administrator rights, a file could not be written); 3 installed, but a
; chosen driver could not be bridged, or an existing bridge not updated.

Unicode true
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh
!include nsDialogs.nsh
!include MUI2.nsh

; The one version of the project; a test builds an older installer by
; defining VERSION itself.
!ifndef VERSION
  !searchparse /file "${SOURCE_DIR}/src/version/version.h" "#define ORVALE_VERSION_MAJOR " V_MAJOR
  !searchparse /file "${SOURCE_DIR}/src/version/version.h" "#define ORVALE_VERSION_MINOR " V_MINOR
  !searchparse /file "${SOURCE_DIR}/src/version/version.h" "#define ORVALE_VERSION_PATCH " V_PATCH
  !define VERSION "${V_MAJOR}.${V_MINOR}.${V_PATCH}"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvale"
!define TOOL "orvale-bridge.exe"
; Folders of the virtual scanner, apart from any bridge the tool makes.
!define VSCANNER_DIR "Orvale Virtual Scanner"

Name "Orvale ${VERSION}"
OutFile "${OUT_DIR}/Orvale-Setup-${VERSION}.exe"
InstallDir "$PROGRAMFILES64\Orvale"
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 ProductName "Orvale"
VIAddVersionKey /LANG=1033 ProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 FileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 FileDescription "Orvale setup"
VIAddVersionKey /LANG=1033 LegalCopyright ""

Var DriverMode    ; all, none or list
Var DriverNames   ; NAME;NAME when DriverMode is list
Var Upgrade       ; 1 when an earlier installation is being replaced
Var BridgeFailed
Var PageAll
Var PageNone
Var PageList
Var PageNames

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_COMPONENTS
; An upgrade goes where the installed version is.
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipOnUpgrade
!insertmacro MUI_PAGE_DIRECTORY
Page custom DriversPage DriversPageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Orvale (required)" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${WIN64_BIN}/twscan.exe"
  File "${WIN64_BIN}/${TOOL}"
  File "${WIN64_BIN}/Orvale64.ds"
  ; Beside the tool, the 64-bit companion lets it find 64-bit sources that
  ; have the name of a driver it bridges.
  File "${WIN64_BIN}/Ferrox.exe"
  File "/oname=README.txt" "${SOURCE_DIR}/README.md"
  SetOutPath "$INSTDIR\x86"
  File "${WIN32_BIN}/Ferrox.exe"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Section /o "Virtual scanner (for testing)" SecVScanner
  ; The 32-bit one sits among the 32-bit drivers, so that it can be bridged.
  SetOutPath "$WINDIR\twain_64\${VSCANNER_DIR}"
  File "${WIN64_BIN}/VirtualScanner64.ds"
  SetOutPath "$WINDIR\twain_32\${VSCANNER_DIR}"
  File "${WIN32_BIN}/VirtualScanner32.ds"
  SetOutPath "$INSTDIR"
SectionEnd

Section "-Bridges"
  Call CheckDsm
  ${If} $Upgrade == 1
    Call RefreshBridges
  ${EndIf}
  ${If} $DriverMode == "all"
    DetailPrint "Bridging every 32-bit driver found"
    nsExec::ExecToLog '"$INSTDIR\${TOOL}" add --all'
    Call CheckBridged
  ${ElseIf} $DriverMode == "list"
    Call AddListedDrivers
  ${EndIf}
  ${If} $BridgeFailed == 1
    SetErrorLevel 3
  ${EndIf}
SectionEnd

Section "-Apps and Features entry"
  SetRegView 64
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Orvale"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Orvale"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

LangString DESC_Main ${LANG_ENGLISH} "twscan, the setup tool orvale-bridge and the bridge's files."
LangString DESC_VScanner ${LANG_ENGLISH} "A virtual scanner that makes test pages, 64-bit and 32-bit (bridged like a driver)."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} $(DESC_Main)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecVScanner} $(DESC_VScanner)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Orvale needs 64-bit Windows." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_ICONSTOP "Orvale can only be installed by an administrator." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  SetRegView 64

  ; An earlier installation: the same folder, and its bridges are kept.
  StrCpy $Upgrade 0
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
    StrCpy $Upgrade 1
  ${EndIf}
  ${If} ${FileExists} "$WINDIR\twain_64\${VSCANNER_DIR}\VirtualScanner64.ds"
    !insertmacro SelectSection ${SecVScanner}
  ${EndIf}

  ; A fresh installation bridges every driver found, an upgrade no new one.
  ${If} $Upgrade == 1
    StrCpy $DriverMode "none"
  ${Else}
    StrCpy $DriverMode "all"
  ${EndIf}
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NODRIVERS" $R1
  ${IfNot} ${Errors}
    StrCpy $DriverMode "none"
  ${EndIf}
  Call GetDriversOption
  ClearErrors
  ${GetOptions} $R0 "/VSCANNER" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecVScanner}
  ${EndIf}
FunctionEnd

; /DRIVERS= as Windows programs pass it: "/DRIVERS=A B;C", /DRIVERS="A B;C"
; or /DRIVERS=A;C (up to the next blank), in the parameters $R0.
Function GetDriversOption
  StrLen $R2 $R0
  StrCpy $R3 0
  StrCpy $R5 " "   ; the character before position $R3
  ${DoWhile} $R3 < $R2
    StrCpy $R4 $R0 9 $R3
    ${If} $R4 == "/DRIVERS="
      ${If} $R5 == " "
      ${OrIf} $R5 == '"'
        ; The value ends at the closing quote, else at a blank.
        StrCpy $R7 $R5
        IntOp $R3 $R3 + 9
        StrCpy $R4 $R0 1 $R3
        ${If} $R4 == '"'
          StrCpy $R7 '"'
          IntOp $R3 $R3 + 1
        ${EndIf}
        StrCpy $R6 $R3
        ${DoWhile} $R6 < $R2
          StrCpy $R4 $R0 1 $R6
          ${IfThen} $R4 == $R7 ${|} ${ExitDo} ${|}
          IntOp $R6 $R6 + 1
        ${Loop}
        IntOp $R6 $R6 - $R3
        StrCpy $DriverNames $R0 $R6 $R3
        StrCpy $DriverMode "list"
        Return
      ${EndIf}
    ${EndIf}
    StrCpy $R5 $R0 1 $R3
    IntOp $R3 $R3 + 1
  ${Loop}
FunctionEnd

Function SkipOnUpgrade
  ${IfThen} $Upgrade == 1 ${|} Abort ${|}
FunctionEnd

; The system's DSM is not ours to install: without it the bridges are in
; place but no 64-bit application can reach them yet.
Function CheckDsm
  ${DisableX64FSRedirection}
  ${IfNot} ${FileExists} "$SYSDIR\TWAINDSM.dll"
    DetailPrint "No 64-bit TWAIN DSM (TWAINDSM.dll in System32) was found."
    MessageBox MB_ICONINFORMATION "No 64-bit TWAIN Data Source Manager (TWAINDSM.dll in System32) was found.$\r$\n$\r$\nOrvale is installed, but 64-bit applications reach it only through that DSM. Install it from the TWAIN Working Group (twain.org) or with your scanning application, then use Orvale as usual." /SD IDOK
  ${EndIf}
  ${EnableX64FSRedirection}
FunctionEnd

; The setup tool's exit code: 5 is a bridge made beside a 64-bit source of
; the same name, which it has explained.
Function CheckBridged
  Pop $0
  ${If} $0 == 5
    DetailPrint "A 64-bit source of the same name is installed too: applications list both."
  ${ElseIf} $0 != 0
    DetailPrint "orvale-bridge did not bridge every chosen driver (exit $0)."
    StrCpy $BridgeFailed 1
  ${EndIf}
FunctionEnd

; Bridging a driver again brings its folder up to date with this version's
; files and keeps it otherwise; the drivers are named as Ferrox.ini does.
Function RefreshBridges
  FindFirst $R0 $R1 "$WINDIR\twain_64\*"
  ${DoWhile} $R1 != ""
    StrCpy $R2 "$WINDIR\twain_64\$R1"
    ${If} $R1 != "."
    ${AndIf} $R1 != ".."
    ${AndIf} ${FileExists} "$R2\Orvale64.ds"
    ${AndIf} ${FileExists} "$R2\Ferrox.ini"
      ReadINIStr $R3 "$R2\Ferrox.ini" driver file
      ${If} $R3 == ""
        ReadINIStr $R3 "$R2\Ferrox.ini" driver product
      ${EndIf}
      ${If} $R3 != ""
        DetailPrint "Updating the bridge of $R3"
        nsExec::ExecToLog '"$INSTDIR\${TOOL}" add "$R3"'
        Call CheckBridged
      ${EndIf}
    ${EndIf}
    FindNext $R0 $R1
  ${Loop}
  FindClose $R0
FunctionEnd

; Runs the setup tool's add for each name of NAME;NAME.
Function AddListedDrivers
  StrLen $R4 $DriverNames
  StrCpy $R5 0   ; where the current name starts
  StrCpy $R6 0   ; the character looked at
  ${Do}
    StrCpy $R7 $DriverNames 1 $R6
    ${If} $R7 == ";"
    ${OrIf} $R6 >= $R4
      IntOp $R8 $R6 - $R5
      StrCpy $R3 $DriverNames $R8 $R5
      ${If} $R3 != ""
        DetailPrint "Bridging $R3"
        nsExec::ExecToLog '"$INSTDIR\${TOOL}" add "$R3"'
        Call CheckBridged
      ${EndIf}
      IntOp $R5 $R6 + 1
    ${EndIf}
    IntOp $R6 $R6 + 1
  ${LoopUntil} $R6 > $R4
FunctionEnd

; The drivers page: what the setup tool finds, run from a copy unpacked
; here, and the choice of which to bridge.
Function DriversPage
  !insertmacro MUI_HEADER_TEXT "32-bit scanner drivers" "Choose the drivers that 64-bit applications should see."
  InitPluginsDir
  SetOutPath "$PLUGINSDIR\tool"
  File "${WIN64_BIN}/${TOOL}"
  File "${WIN64_BIN}/Orvale64.ds"
  SetOutPath "$PLUGINSDIR\tool\x86"
  File "${WIN32_BIN}/Ferrox.exe"
  nsExec::ExecToStack '"$PLUGINSDIR\tool\${TOOL}" list'
  Pop $0
  Pop $1

  nsDialogs::Create 1018
  Pop $2
  ${NSD_CreateLabel} 0 0 100% 12u "Drivers found (a bridge is a 64-bit source for one 32-bit driver):"
  Pop $2
  nsDialogs::CreateControl EDIT ${DEFAULT_STYLES}|${WS_VSCROLL}|${ES_MULTILINE}|${ES_READONLY}|${ES_AUTOVSCROLL} ${WS_EX_CLIENTEDGE} 0 13u 100% 62u $1
  Pop $2
  ${NSD_CreateRadioButton} 0 80u 100% 12u "Bridge every driver found"
  Pop $PageAll
  ${NSD_CreateRadioButton} 0 93u 100% 12u "Bridge no driver now (orvale-bridge add NAME does it later)"
  Pop $PageNone
  ${NSD_CreateRadioButton} 0 106u 100% 12u "Bridge only these drivers (names separated by ;):"
  Pop $PageList
  ${NSD_CreateText} 12u 120u 88% 12u $DriverNames
  Pop $PageNames
  ${If} $DriverMode == "all"
    ${NSD_Check} $PageAll
  ${ElseIf} $DriverMode == "none"
    ${NSD_Check} $PageNone
  ${Else}
    ${NSD_Check} $PageList
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function DriversPageLeave
  ${NSD_GetText} $PageNames $DriverNames
  ${NSD_GetState} $PageAll $0
  ${NSD_GetState} $PageList $1
  ${If} $0 == ${BST_CHECKED}
    StrCpy $DriverMode "all"
  ${ElseIf} $1 == ${BST_CHECKED}
    StrCpy $DriverMode "list"
  ${Else}
    StrCpy $DriverMode "none"
  ${EndIf}
FunctionEnd

Function un.onInit
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "admin"
    MessageBox MB_ICONSTOP "Orvale can only be removed by an administrator." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  SetRegView 64
FunctionEnd

; Every bridge goes, whoever made it, then every file this installer wrote.
Section "Uninstall"
  nsExec::ExecToLog '"$INSTDIR\${TOOL}" remove --all'
  Pop $0
  ${If} $0 != 0
    DetailPrint "orvale-bridge remove --all failed (exit $0)."
  ${EndIf}
  Delete "$WINDIR\twain_64\${VSCANNER_DIR}\VirtualScanner64.ds"
  RMDir "$WINDIR\twain_64\${VSCANNER_DIR}"
  Delete "$WINDIR\twain_32\${VSCANNER_DIR}\VirtualScanner32.ds"
  RMDir "$WINDIR\twain_32\${VSCANNER_DIR}"
  Delete "$INSTDIR\x86\Ferrox.exe"
  RMDir "$INSTDIR\x86"
  Delete "$INSTDIR\twscan.exe"
  Delete "$INSTDIR\${TOOL}"
  Delete "$INSTDIR\Orvale64.ds"
  Delete "$INSTDIR\Ferrox.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
