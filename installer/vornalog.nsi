; The Windows installer: a per-user install (no administrator rights needed) of vorna-connect.exe and
; vorna-setup.exe, a Start-menu entry, optional start with Windows, and one elevated run of
; vorna-setup to write MSFS's SimConnect.xml. The uninstaller removes only what the installer put
; there, so the logbook and everything else in the data folder stays.
;
; makensis -DVERSION=<x.y.z> -DCONNECT_EXE=<file> -DSETUP_EXE=<file> -DICON=<file> -DOUTFILE=<file>
;          [-DSIGN=<script that signs the file given to it in place>] vornalog.nsi
; Silent install: /S (all default choices: start with Windows on, vorna-setup run once).
; /NOSETUP skips the vorna-setup run (for upgrades of a machine that has it already).

!ifndef VERSION | CONNECT_EXE | SETUP_EXE | ICON | OUTFILE
  !error "makensis needs -DVERSION, -DCONNECT_EXE, -DSETUP_EXE, -DICON and -DOUTFILE"
!endif

; A 64-bit installer for 64-bit programs (and for wine64, which runs no 32-bit code).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "Vornalog"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vornalog"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Programs\Vornalog"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PRODUCT}"

!ifdef SIGN
  ; The uninstaller is written inside the installer, so it is signed as NSIS makes it.
  !uninstfinalize '"${SIGN}" "%1"'
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\vorna-connect.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetShellVarContext current
FunctionEnd

Section "Vornalog" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; An upgrade replaces a running connector's file: ask it to stop first.
  nsExec::Exec '"$SYSDIR\taskkill.exe" /IM vorna-connect.exe'
  Pop $0
  File "/oname=vorna-connect.exe" "${CONNECT_EXE}"
  File "/oname=vorna-setup.exe" "${SETUP_EXE}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\vorna-connect.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\Uninstall.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vorna-connect.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Start with Windows" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\vorna-connect.exe" -no-browser'
SectionEnd

Section "Configure MSFS (SimConnect)" SecSimConnect
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOSETUP" $1
  ${IfNot} ${Errors}
    DetailPrint "vorna-setup skipped (/NOSETUP)"
    Return
  ${EndIf}
  ; vorna-setup writes into MSFS's folders and may add a firewall rule: it asks for elevation itself
  ; (its manifest), once, here.
  ExecShellWait "runas" "$INSTDIR\vorna-setup.exe" "-silent"
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  nsExec::Exec '"$SYSDIR\taskkill.exe" /IM vorna-connect.exe'
  Pop $0
  Delete "$INSTDIR\vorna-connect.exe"
  Delete "$INSTDIR\vorna-setup.exe"
  Delete "$INSTDIR\Uninstall.exe"
  ; Not recursive: anything the pilot keeps there stays.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
