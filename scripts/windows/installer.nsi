; The Windows installer: rereridaze.exe and rereridaze-cli.exe in one folder of the user's, an
; uninstaller, and the uninstall entry; nothing else is registered (no autostart, no file
; associations), and no administrator rights are needed. Built by scripts/package.sh --windows:
;   makensis -DVERSION=1.2.3.4 -DBIN_DIR=... -DDOC_DIR=... -DOUT_FILE=... installer.nsi
; Silent: /S; /D=FOLDER (last on the command line, unquoted) picks another folder.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!define PRODUCT "rereridaze"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
RequestExecutionLevel user
ShowInstDetails nevershow
ShowUninstDetails nevershow
VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "LegalCopyright" "the rereridaze developers, BSD-3-Clause"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Programs"
    SetOutPath "$INSTDIR"
    File "${BIN_DIR}\rereridaze.exe"
    File "${BIN_DIR}\rereridaze-cli.exe"
    File "${DOC_DIR}\LICENSE.txt"
    File "${DOC_DIR}\copyright.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\rereridaze.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only what the installer put there: the daemon's own data (runtime descriptors, seed lists,
; crash reports, its registry key) belongs to the front-end that started it.
Section "Uninstall"
    Delete "$INSTDIR\rereridaze.exe"
    Delete "$INSTDIR\rereridaze-cli.exe"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\copyright.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
