; The Windows setup program fulmeno-setup.exe: installs fulmeno.scr for the
; current user, without administrator rights, into a folder that user can
; write to (so fulmeno.ini beside it can be saved), makes it the user's
; screensaver and registers an uninstaller in "Apps". Its first page says
; what it will do and where, and nothing happens before the user clicks
; Install; /S installs at once, silently.
;
; Built by build-windows.sh:
;   makensis -DSCR=fulmeno.scr -DICON=res/fulmeno.ico -DWIZARD=wizard.bmp \
;            -DOUTFILE=fulmeno-setup.exe fulmeno-setup.nsi
; (wizard.bmp: the 164x314 picture of make-icons.sh --wizard-bitmap)

!ifndef SCR
  !error "define SCR, ICON, WIZARD and OUTFILE"
!endif
!ifndef ICON
  !error "define SCR, ICON, WIZARD and OUTFILE"
!endif
!ifndef WIZARD
  !error "define SCR, ICON, WIZARD and OUTFILE"
!endif
!ifndef OUTFILE
  !error "define SCR, ICON, WIZARD and OUTFILE"
!endif

; The wine the tests use and every current Windows run 64-bit programs.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; Nobody is named as copyright holder in the version record.
!pragma warning disable 9100

!define NAME "Fulmeno"
!define VERSION "0.9.1.1"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Fulmeno"
!define DESKTOP_KEY "Control Panel\Desktop"
!define UNINSTALLER "uninstall.exe"

Name "${NAME}"
OutFile "${OUTFILE}"
; Installer and uninstaller alike, instead of NSIS's own name and version.
BrandingText "${NAME} ${VERSION}"
; No elevation prompt, and Windows' guess that a "setup" program needs one
; is overruled by the manifest this writes.
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Fulmeno"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ManifestDPIAware true

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "FulmenoScreensaver"
VIAddVersionKey /LANG=1033 "FileDescription" "Fulmeno lightning screensaver setup"
VIAddVersionKey /LANG=1033 "FileVersion" "0.9"
VIAddVersionKey /LANG=1033 "ProductVersion" "0.9"
VIAddVersionKey /LANG=1033 "OriginalFilename" "fulmeno-setup.exe"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD}"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${WIZARD}"
; The page before the files' page gets NSIS's Install button.
!define MUI_WELCOMEPAGE_TITLE "Install the ${NAME} screensaver"
!define MUI_WELCOMEPAGE_TEXT "Setup will install the ${NAME} lightning screensaver for you alone, without administrator rights, into this folder:$\r$\n$\r$\n$INSTDIR$\r$\n$\r$\nand make it your screensaver. If ${NAME} is there already, it is replaced and your settings (fulmeno.ini) are kept. It can be removed again under Settings > Apps.$\r$\n$\r$\nClick Install to install it, or Cancel to leave without changing anything."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Open the Screen Saver Settings"
!define MUI_FINISHPAGE_RUN_FUNCTION OpenScreenSaverSettings
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_UNPAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

; Windows has kept SCRNSAVE.EXE in the 8.3 form since its first versions, and
; a long path with spaces there (a user name with a space) is not always
; started. Where the volume keeps no short names, the long path is all there is.
!macro SaverPath OUT
  GetFullPathName /SHORT ${OUT} "$INSTDIR\fulmeno.scr"
  ${If} ${OUT} == ""
    StrCpy ${OUT} "$INSTDIR\fulmeno.scr"
  ${EndIf}
!macroend

Function OpenScreenSaverSettings
  Exec '"$SYSDIR\control.exe" desk.cpl,,@screensaver'
FunctionEnd

Section "Fulmeno"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ; A running saver (or the dialog's preview) holds the old file, which then
  ; cannot be replaced: say so rather than finish with the old program.
  ClearErrors
  Delete "$INSTDIR\fulmeno.scr"
  ${If} ${Errors}
    MessageBox MB_ICONSTOP "Could not replace $INSTDIR\fulmeno.scr. Close the Screen Saver Settings and any running screensaver, then run setup again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  File "/oname=fulmeno.scr" "${SCR}"
  ; fulmeno.ini is the user's: never shipped, so never overwritten.
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  !insertmacro SaverPath $0
  WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" "$0"
  ; The system's own call records the saver as on and tells running programs.
  System::Call 'user32::SystemParametersInfoW(i 17, i 1, p 0, i 3)'  ; SPI_SETSCREENSAVEACTIVE, SPIF_UPDATEINIFILE|SPIF_SENDCHANGE

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Fulmeno screensaver"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\fulmeno.scr,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Fulmeno"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $1 $2 $3
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; Back to no screensaver only while the setting still names this copy, in
  ; either form: the user may have picked another one since.
  !insertmacro SaverPath $0
  ReadRegStr $1 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
  ${If} $1 == $0
  ${OrIf} $1 == "$INSTDIR\fulmeno.scr"
    DeleteRegValue HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
  ${EndIf}

  Delete "$INSTDIR\fulmeno.scr"
  ; The settings go with the program they belong to, and so does a new
  ; settings file a crash left half written.
  Delete "$INSTDIR\fulmeno.ini"
  Delete "$INSTDIR\fulmeno.ini.new-*"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Not /r: anything else the user put here stays, and so does the folder.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
