; The per-user installer of the Windows program: no administrator rights,
; into %LOCALAPPDATA%\Programs\Kestrovia, with a Start-menu shortcut, an
; entry in Programs and Features and an uninstaller; /S for both silently.
; scripts/lib/windows-program.sh runs makensis with
;   /DVERSION=1.0 /DVERSION4=1.0.0.0 /DSTAGE=<the packed folder>
;   /DLICENSE_FILE=<LICENSE with CRLF> /DUNINSTALL_LIST=<uninstall-files.nsh>
;   /DICON=<kestrovia.ico> /DOUTFILE=<Kestrovia-VERSION-setup.exe>
;   /DCOPYRIGHT=<the copyright line of LICENSE>
; The user's settings (HKCU\Software\Trimbalex\Chat) are never touched:
; an upgrade keeps them, and so does the uninstaller.

; Debian's Wine is 64-bit only, and the programs are 64-bit anyway.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Kestrovia"
!define PUBLISHER "Trimbalex"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrovia"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; An earlier install's folder wins over the default: an upgrade goes over it.
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=1029 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1029 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1029 "FileDescription" "Instalace programu ${PRODUCT}"
VIAddVersionKey /LANG=1029 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1029 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1029 "LegalCopyright" "${COPYRIGHT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Orbaltine.exe"

; A running program can be neither replaced nor deleted, and the install
; or uninstall would go on around it and leave a mix behind: ask the user to
; end it first (silently: fail with exit code 2). Each of the two programs
; is asked about before anything changes.
!macro StopWhileRunning EXE WHAT
  retry_${EXE}:
    ClearErrors
    IfFileExists "$INSTDIR\${EXE}.exe" 0 free_${EXE}
    FileOpen $0 "$INSTDIR\${EXE}.exe" a
    IfErrors 0 closed_${EXE}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${WHAT}" /SD IDCANCEL IDRETRY retry_${EXE}
    SetErrorLevel 2
    Quit
  closed_${EXE}:
    FileClose $0
  free_${EXE}:
!macroend

!macro StopWhileAnyRunning
  !insertmacro StopWhileRunning Orbaltine \
    "Kestrovia právě běží. Ukončete ji (Menu > Konec) a zkuste to znovu."
  !insertmacro StopWhileRunning kestrovia-server \
    "Server Kestrovie (kestrovia-server.exe) z této složky právě běží. Ukončete ho a zkuste to znovu."
!macroend

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The program's texts are Czech; so are the installer's.
!insertmacro MUI_LANGUAGE "Czech"

Section "Kestrovia"
  SetShellVarContext current
  !insertmacro StopWhileAnyRunning
  SetOutPath "$INSTDIR"
  ; Over an earlier version the files are replaced in place.
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The shortcut starts the program in its own folder, where its sound is.
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Orbaltine.exe" "" "$INSTDIR\Orbaltine.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Orbaltine.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro StopWhileAnyRunning
  ; The files this version installed, by name (made from the packed folder),
  ; so that nothing else in a folder the user chose is lost.
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The log-on value goes only when it starts this copy: another copy's
  ; stays. The program writes "C:\...\Orbaltine.exe" with its quotes; a
  ; value without them, with arguments after the path, or a REG_EXPAND_SZ
  ; naming the same file is this copy too. The path must be this file's own
  ; spelling (case aside): one through ".." or another folder is left.
  StrCpy $0 ""
  System::Call 'advapi32::RegOpenCurrentUser(i 0x20019, *p .r6) i .r7'
  StrCmp $7 0 0 run_value_done
  System::Call 'advapi32::RegGetValueW(p r6, w "${RUN_KEY}", w "${PRODUCT}", i 0x1000FFFF, *i .r5, p 0, p 0) i .r7'
  System::Call 'advapi32::RegCloseKey(p r6)'
  StrCmp $7 0 0 run_value_done
  ReadRegStr $0 HKCU "${RUN_KEY}" "${PRODUCT}"
  StrCmp $5 2 0 +2  ; REG_EXPAND_SZ
    ExpandEnvStrings $0 $0
  StrCpy $3 "$INSTDIR\Orbaltine.exe"
  StrLen $2 $3
  StrCpy $1 $0 1
  StrCmp $1 '"' 0 run_value_unquoted
    ; "PATH" or "PATH" ARGUMENTS
    StrCpy $1 $0 $2 1
    StrCmp $1 $3 0 run_value_done
    IntOp $2 $2 + 1
    StrCpy $1 $0 1 $2
    StrCmp $1 '"' run_value_mine run_value_done
  run_value_unquoted:
    ; PATH or PATH ARGUMENTS
    StrCpy $1 $0 $2
    StrCmp $1 $3 0 run_value_done
    StrCpy $1 $0 1 $2
    StrCmp $1 "" run_value_mine
    StrCmp $1 " " run_value_mine run_value_done
  run_value_mine:
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  run_value_done:
SectionEnd
