; The station's Windows installer. scripts/windows-installer stages the files and runs makensis:
;
;   makensis -DVERSION=0.21.8 -DPUBLISHER=Marovane -DSTAGE=<folder> -DFILES=<files.nsh>
;            -DREMOVE=<remove.nsh> -DOUTFILE=<setup.exe> nyra-integrity.nsi
;
; FILES installs every staged file by name, REMOVE deletes exactly those names (both generated
; from the staging folder), so the uninstaller removes what the installer put there and nothing
; else. The operator's data (saved details and settings in the roaming profile; logs, the outbox,
; the firmware cache and diagnostics archives in the local one) stays unless the uninstaller is
; asked to remove it: /PURGE on its command line, or "Yes" to its question when run by hand.
;
; Silent: "setup.exe /S" (optionally /D=<folder>, last), "uninstall.exe /S [/PURGE]".

; A 64-bit installer (and uninstaller): the station is 64-bit only, and 64-bit Windows (and
; Wine without its 32-bit part) runs it natively.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "x64.nsh"
!include "FileFunc.nsh"

!define APP_NAME "Nyra Integrity"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\NyraIntegrity"

Name "${APP_NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP_NAME}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PUBLISHER}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP_NAME}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${APP_NAME} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${APP_NAME} needs 64-bit Windows 10 or later." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Section "Install"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  ; Firmware images go into resources\firmware; the station searches it at every start.
  CreateDirectory "$INSTDIR\resources\firmware"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The Start-menu entry starts the station in its folder, where it finds "resources".
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\nyra-integrity.exe" "" \
                 "$INSTDIR\nyra-integrity.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\nyra-integrity.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  !include "${REMOVE}"
  ; What the installation's own folders gathered: firmware images put there for it, and crash
  ; events kept beside the resources when the folder was writable.
  Delete "$INSTDIR\resources\firmware\*.fw"
  RMDir "$INSTDIR\resources\firmware"
  RMDir /r "$INSTDIR\resources\.sentry-native"
  RMDir "$INSTDIR\resources"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; The operator's data, only when asked.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${If} ${Errors}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Also remove the operator's saved details, settings, logs and reports waiting to be sent?" \
      /SD IDNO IDYES purge
    Goto done
  ${EndIf}
  purge:
    SetShellVarContext current
    RMDir /r "$APPDATA\Marovane\Integrity"
    RMDir "$APPDATA\Marovane"
    RMDir /r "$LOCALAPPDATA\Marovane\nyra-integrity"
    RMDir /r "$LOCALAPPDATA\Marovane\outbox"
    RMDir /r "$LOCALAPPDATA\Marovane\firmware"
    RMDir /r "$LOCALAPPDATA\Marovane\bench"
    RMDir "$LOCALAPPDATA\Marovane"
  done:
SectionEnd
