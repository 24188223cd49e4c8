; The Windows setup program: Orvale under the 64-bit Program Files, a bridge
; per chosen 32-bit driver made by the setup tool, the virtual scanner on
; request, an Apps & Features entry and an uninstaller. scripts/installer
; builds it; it defines WIN64_BIN, WIN32_BIN, OUT_DIR, README_TXT (the README
; with Windows line endings) and RULES_NSH, the include it generates from the
; code: the version, the files' names and the setup tool's exit statuses.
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

!include "${RULES_NSH}"

; The one version of the project; a test builds an older installer by
; defining VERSION itself.
!ifndef VERSION
  !define VERSION "${ORVALE_VERSION}"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvale"
!define TOOL "${SETUP_TOOL_FILE}"
; Folders of the virtual scanner, apart from any bridge the tool makes.
!define VSCANNER_DIR "Orvale Virtual Scanner"

Name "Orvale ${VERSION}"
BrandingText "Orvale ${VERSION}"
OutFile "${OUT_DIR}/Orvale-Setup-${VERSION}.exe"
InstallDir "$PROGRAMFILES64\Orvale"
ShowInstDetails show
CompletedText "$Completed"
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
Var Choices       ; the drivers page's choices, as the setup tool wrote them
Var ChoiceCount
Var ChoiceLeft    ; how many found no room on the page
Var Completed     ; the last line of the details
Var DsmMissing
Var FinishHeader
Var FinishSubheader
; The drivers page: where its rows may go, in dialog units.
!define CHOICES_BOTTOM 120

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_COMPONENTS
; An upgrade goes where the installed version is.
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipOnUpgrade
!insertmacro MUI_PAGE_DIRECTORY
Page custom DriversPage DriversPageLeave
; The details stay in view until Next, then the finish page says what next
; (with no check box, which would leave its text little room).
!define MUI_FINISHPAGE_NOAUTOCLOSE
; Said once the bridges are made: not "successfully" when one was not.
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "$FinishHeader"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "$FinishSubheader"
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishPageShow
!define MUI_FINISHPAGE_TITLE "Orvale ${VERSION} is installed"
!define MUI_FINISHPAGE_TEXT "64-bit applications list each bridged 32-bit driver as a scanner of its own.$\r$\n$\r$\nTo bridge a driver later or remove a bridge, open a command prompt in $INSTDIR as an administrator and run:$\r$\n    orvale-bridge --help$\r$\n$\r$\nREADME.txt in that folder tells more."
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "Orvale will be removed from the folder below, with every bridge (also those made later by hand) and the virtual test scanner. The 32-bit drivers themselves stay. Click Uninstall to start."
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_UNFINISHPAGE_NOAUTOCLOSE
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Orvale (required)" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${WIN64_BIN}/${TWSCAN_FILE}"
  File "${WIN64_BIN}/${TOOL}"
  File "${WIN64_BIN}/${DATA_SOURCE_FILE}"
  ; Beside the tool, the 64-bit companion lets it find 64-bit sources that
  ; have the name of a driver it bridges.
  File "${WIN64_BIN}/${COMPANION_FILE}"
  File "/oname=README.txt" "${README_TXT}"
  SetOutPath "$INSTDIR\x86"
  File "${WIN32_BIN}/${COMPANION_FILE}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Section /o "Virtual test scanner" SecVScanner
  ; The 32-bit one sits among the 32-bit drivers, so that it can be bridged.
  SetOutPath "$WINDIR\twain_64\${VSCANNER_DIR}"
  File "${WIN64_BIN}/${VSCANNER64_FILE}"
  SetOutPath "$WINDIR\twain_32\${VSCANNER_DIR}"
  File "${WIN32_BIN}/${VSCANNER32_FILE}"
  SetOutPath "$INSTDIR"
SectionEnd

Section "-Bridges"
  ${If} $Upgrade == 1
    Call RefreshBridges
  ${EndIf}
  ${If} $DriverMode == "all"
    Call AddChosenDrivers
  ${ElseIf} $DriverMode == "list"
    Call AddListedDrivers
  ${EndIf}
  ${If} $BridgeFailed == 1
    DetailPrint "Not every chosen driver was bridged: the lines above say why."
    StrCpy $Completed "Completed, but not every chosen driver was bridged"
    StrCpy $FinishHeader "Installed, but not every chosen driver was bridged"
    StrCpy $FinishSubheader "The details above say which driver and why."
    SetErrorLevel 3
  ${EndIf}
  ; Said last, once everything is in place.
  Call CheckDsm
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
LangString DESC_VScanner ${LANG_ENGLISH} "For testing without a real scanner: a scanner that only exists in software and makes test pages, 64-bit and 32-bit (the 32-bit one is bridged like a driver)."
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

  StrCpy $Completed "Completed"
  StrCpy $FinishHeader "Installation complete"
  StrCpy $FinishSubheader "Setup was completed successfully."
  ; An earlier installation: the same folder, and its bridges are kept.
  StrCpy $Upgrade 0
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    StrCpy $INSTDIR $0
    StrCpy $Upgrade 1
  ${EndIf}
  ${If} ${FileExists} "$WINDIR\twain_64\${VSCANNER_DIR}\${VSCANNER64_FILE}"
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
  StrCpy $DsmMissing 0
  ${DisableX64FSRedirection}
  ${IfNot} ${FileExists} "$SYSDIR\${DSM_FILE}"
    StrCpy $DsmMissing 1
    DetailPrint "No 64-bit TWAIN DSM (${DSM_FILE} in System32) was found."
    MessageBox MB_ICONINFORMATION "No 64-bit TWAIN Data Source Manager (${DSM_FILE} in System32) was found.$\r$\n$\r$\nOrvale is installed, but 64-bit applications reach it only through that DSM. Install it from the TWAIN Working Group (twain.org) or with your scanning application, then use Orvale as usual." /SD IDOK
  ${EndIf}
  ${EnableX64FSRedirection}
FunctionEnd

; The finish page repeats the notice of a missing DSM, and of a driver
; that was not bridged.
Function FinishPageShow
  ${If} $BridgeFailed == 1
    ${NSD_SetText} $mui.FinishPage.Title "Orvale ${VERSION} is installed, but not every chosen driver was bridged"
    ${NSD_SetText} $mui.FinishPage.Text "The details of the installation said which driver could not be bridged and why.$\r$\n$\r$\nTo try again, open a command prompt in $INSTDIR as an administrator and run:$\r$\n    orvale-bridge list$\r$\n    orvale-bridge add NAME$\r$\n$\r$\nREADME.txt in that folder tells more."
  ${ElseIf} $DsmMissing == 1
    ${NSD_SetText} $mui.FinishPage.Text "No 64-bit TWAIN Data Source Manager (${DSM_FILE} in System32) was found: 64-bit applications reach the bridged drivers once it is installed, from twain.org or with your scanning application.$\r$\n$\r$\nTo bridge a driver later or remove a bridge, open a command prompt in $INSTDIR as an administrator and run:$\r$\n    orvale-bridge --help$\r$\n$\r$\nREADME.txt in that folder tells more."
  ${EndIf}
FunctionEnd

; The setup tool's exit code: anything but done is a driver not bridged.
Function CheckBridged
  Pop $0
  ${If} $0 != ${TOOL_EXIT_OK}
    DetailPrint "orvale-bridge did not bridge every chosen driver (exit $0)."
    StrCpy $BridgeFailed 1
  ${EndIf}
FunctionEnd

; The setup tool's choices (list --choices) in $Choices, once: what it
; finds, which are bridges of ours, which are left out and why.
Function ReadChoices
  ${If} $Choices == ""
    InitPluginsDir
    StrCpy $Choices "$PLUGINSDIR\choices.ini"
    ${If} ${FileExists} "$INSTDIR\${TOOL}"
      nsExec::ExecToStack '"$INSTDIR\${TOOL}" list --choices "$Choices"'
    ${Else}
      nsExec::ExecToStack '"$PLUGINSDIR\tool\${TOOL}" list --choices "$Choices"'
    ${EndIf}
    Pop $0
    Pop $1
    ReadINIStr $ChoiceCount "$Choices" choices count
    ${IfThen} $ChoiceCount == "" ${|} StrCpy $ChoiceCount 0 ${|}
  ${EndIf}
FunctionEnd

; Every bridge the tool counts as one of its drivers' is brought up to
; date with this version's files.
Function RefreshBridges
  StrCpy $Choices ""   ; asked again, with this version's tool
  Call ReadChoices
  StrCpy $R0 1
  ${DoWhile} $R0 <= $ChoiceCount
    ReadINIStr $R1 "$Choices" $R0 state
    ReadINIStr $R2 "$Choices" $R0 driver
    ${If} $R1 == "bridged"
      DetailPrint "Updating the bridge of $R2"
      nsExec::ExecToLog '"$INSTDIR\${TOOL}" add "$R2"'
      Call CheckBridged
    ${EndIf}
    IntOp $R0 $R0 + 1
  ${Loop}
FunctionEnd

; The drivers page's defaults, without the page (a silent installation):
; every driver the tool finds and would choose; the others are said with
; the tool's note why.
Function AddChosenDrivers
  StrCpy $Choices ""   ; asked with the installed tool, beside the virtual scanner
  Call ReadChoices
  StrCpy $R0 1
  ${DoWhile} $R0 <= $ChoiceCount
    ReadINIStr $R1 "$Choices" $R0 state
    ReadINIStr $R2 "$Choices" $R0 driver
    ReadINIStr $R3 "$Choices" $R0 note
    ${If} $R1 == "chosen"
      DetailPrint "Bridging $R2"
      nsExec::ExecToLog '"$INSTDIR\${TOOL}" add "$R2"'
      Call CheckBridged
    ${ElseIf} $R1 == "left out"
      DetailPrint "$R2 $R3"
    ${EndIf}
    IntOp $R0 $R0 + 1
  ${Loop}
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
; here (with the 64-bit companion, which finds the 64-bit twins), one check
; box each: found drivers ticked; twins and drivers that failed to answer
; unticked, with the tool's note why; bridges already made ticked, kept
; and updated whatever is chosen. An upgrade ticks no new driver.
Function DriversPage
  !insertmacro MUI_HEADER_TEXT "32-bit scanner drivers" "Choose the drivers that 64-bit applications should see."
  InitPluginsDir
  SetOutPath "$PLUGINSDIR\tool"
  File "${WIN64_BIN}/${TOOL}"
  File "${WIN64_BIN}/${DATA_SOURCE_FILE}"
  File "${WIN64_BIN}/${COMPANION_FILE}"
  SetOutPath "$PLUGINSDIR\tool\x86"
  File "${WIN32_BIN}/${COMPANION_FILE}"
  Call ReadChoices

  nsDialogs::Create 1018
  Pop $2
  ${If} $ChoiceCount == 0
    StrCpy $2 "No 32-bit driver was found. Drivers installed later are bridged with orvale-bridge add NAME."
  ${Else}
    StrCpy $2 "Each driver ticked becomes a scanner that 64-bit applications can use:"
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecVScanner}
    StrCpy $2 "$2 (The virtual test scanner is not listed: it comes in both bitnesses, so its 32-bit one is left out as a twin.)"
  ${EndIf}
  ${NSD_CreateLabel} 0 0 100% 10u $2
  Pop $2
  ; The drivers to bridge first, then those left out, while there is room.
  StrCpy $R9 13   ; where the next row goes
  StrCpy $ChoiceLeft 0
  StrCpy $R5 1
  ${Do}
    StrCpy $R0 1
    ${DoWhile} $R0 <= $ChoiceCount
      ReadINIStr $R1 "$Choices" $R0 label
      ReadINIStr $R2 "$Choices" $R0 state
      ReadINIStr $R3 "$Choices" $R0 note
      ${If} $R2 == "left out"
        StrCpy $R6 2
      ${Else}
        StrCpy $R6 1
      ${EndIf}
      ${If} $R6 == $R5
        IntOp $R7 $R9 + 10
        ${IfThen} $R3 != "" ${|} IntOp $R7 $R7 + 17 ${|}
        ${If} $R7 > ${CHOICES_BOTTOM}
          IntOp $ChoiceLeft $ChoiceLeft + 1
        ${Else}
          ${NSD_CreateCheckbox} 0 $R9u 100% 10u $R1
          Pop $R4
          ${If} $R2 == "bridged"
            ${NSD_Check} $R4
            EnableWindow $R4 0
          ${ElseIf} $R2 == "chosen"
          ${AndIf} $Upgrade != 1
          ${AndIf} $DriverMode != "none"
            ${NSD_Check} $R4
          ${EndIf}
          ; The check box's window, to read it when the page is left.
          WriteINIStr "$Choices" $R0 box $R4
          IntOp $R9 $R9 + 10
          ${If} $R3 != ""
            ${NSD_CreateLabel} 12u $R9u 96% 17u $R3
            Pop $R4
            IntOp $R9 $R9 + 17
          ${EndIf}
        ${EndIf}
      ${EndIf}
      IntOp $R0 $R0 + 1
    ${Loop}
    IntOp $R5 $R5 + 1
  ${LoopUntil} $R5 > 2
  ${If} $ChoiceLeft > 0
    ${NSD_CreateLabel} 0 $R9u 100% 18u "$ChoiceLeft more, left out for want of room here: after the installation, orvale-bridge list shows them and orvale-bridge add NAME bridges one."
    Pop $R4
  ${EndIf}
  nsDialogs::Show
FunctionEnd

; The drivers ticked (and not bridged already) are the ones to bridge.
Function DriversPageLeave
  StrCpy $DriverNames ""
  StrCpy $R0 1
  ${DoWhile} $R0 <= $ChoiceCount
    ReadINIStr $R1 "$Choices" $R0 box
    ReadINIStr $R2 "$Choices" $R0 state
    ReadINIStr $R3 "$Choices" $R0 driver
    ${NSD_GetState} $R1 $R4
    ${If} $R1 != ""
    ${AndIf} $R4 == ${BST_CHECKED}
    ${AndIf} $R2 != "bridged"
      ${If} $DriverNames == ""
        StrCpy $DriverNames $R3
      ${Else}
        StrCpy $DriverNames "$DriverNames;$R3"
      ${EndIf}
    ${EndIf}
    IntOp $R0 $R0 + 1
  ${Loop}
  ${If} $DriverNames == ""
    StrCpy $DriverMode "none"
  ${Else}
    StrCpy $DriverMode "list"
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
  ${If} $0 != ${TOOL_EXIT_OK}
    DetailPrint "orvale-bridge remove --all failed (exit $0)."
  ${EndIf}
  Delete "$WINDIR\twain_64\${VSCANNER_DIR}\${VSCANNER64_FILE}"
  RMDir "$WINDIR\twain_64\${VSCANNER_DIR}"
  Delete "$WINDIR\twain_32\${VSCANNER_DIR}\${VSCANNER32_FILE}"
  RMDir "$WINDIR\twain_32\${VSCANNER_DIR}"
  Delete "$INSTDIR\x86\${COMPANION_FILE}"
  RMDir "$INSTDIR\x86"
  Delete "$INSTDIR\${TWSCAN_FILE}"
  Delete "$INSTDIR\${TOOL}"
  Delete "$INSTDIR\${DATA_SOURCE_FILE}"
  Delete "$INSTDIR\${COMPANION_FILE}"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
