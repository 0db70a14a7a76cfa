; The installer of Tervo Brisko Scoutra (NSIS 3, 64-bit Unicode).
; makensis -DSTAGE_DIR=<program folder as built> -DSOURCE_DIR=<source tree> -DOUT_FILE=<installer> -DVERSION=2.11.0
;
; Installs the program folder into Program Files, writes the machine-wide texts that the required-files
; check falls back on, registers the engine, adds a Start menu shortcut, Explorer's "Scan with" verb for
; files and folders, and an uninstaller. The language chosen here (dialog, or /LANG=en or /LANG=de on the
; command line; the system's language by default) decides the texts the program shows. /S installs
; silently; /D=<folder> chooses the folder.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh

!define PRODUCT "Tervo Brisko Scoutra"
!define PUBLISHER "Tervo Brisko"
!define PRODUCT_KEY "Software\${PRODUCT}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define ENGINE_CLSID "{1E588056-8F3C-4D2F-AA2A-32AA506F6E29}"
; Explorer's verb for files and folders: "Scan with ...", which runs the program with /scan and the path.
!define SCAN_VERB "ScoutraScan"
; The class of the program's hidden application window: present while the program runs.
!define APP_WINDOW_CLASS "TScoutraApplication"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"

; ---- Pages

!define MUI_ICON "${SOURCE_DIR}/res/Scoutra.ico"
!define MUI_UNICON "${SOURCE_DIR}/res/Scoutra.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Scoutra.exe"
; The uninstaller speaks the language the program was installed in.
!define MUI_LANGDLL_REGISTRY_ROOT HKLM
!define MUI_LANGDLL_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MUI_LANGDLL_REGISTRY_VALUENAME "Installer Language"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_RESERVEFILE_LANGDLL

VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright ${PUBLISHER}"

; ---- Texts of the installer. The two fallback texts of the program are plain ASCII: the program reads
; them as 8-bit text and decodes that as UTF-8, which is the same for ASCII on every code page.

LangString AppNameText ${LANG_ENGLISH} "${PRODUCT}"
LangString AppNameText ${LANG_GERMAN} "${PRODUCT}"
LangString MissingFilesText ${LANG_ENGLISH} "Some files of the program are missing.$\rPlease reinstall the product!"
LangString MissingFilesText ${LANG_GERMAN} "Einige Dateien des Programms fehlen.$\rBitte installieren Sie das Produkt neu!"
LangString ScanWithText ${LANG_ENGLISH} "Scan with ${PRODUCT}"
LangString ScanWithText ${LANG_GERMAN} "Mit ${PRODUCT} durchsuchen"
LangString Needs64Bit ${LANG_ENGLISH} "${PRODUCT} needs a 64-bit version of Windows."
LangString Needs64Bit ${LANG_GERMAN} "${PRODUCT} benötigt eine 64-Bit-Version von Windows."
LangString CloseProgram ${LANG_ENGLISH} "${PRODUCT} is running.$\r$\nPlease close it, then choose Retry."
LangString CloseProgram ${LANG_GERMAN} "${PRODUCT} läuft gerade.$\r$\nBitte beenden Sie das Programm und wählen Sie dann „Wiederholen“."
LangString EngineNotRegistered ${LANG_ENGLISH} "The scanning engine could not be registered (regsvr32 ended with $0).$\r$\nThe program registers it again when it starts."
LangString EngineNotRegistered ${LANG_GERMAN} "Die Suchmaschine konnte nicht registriert werden (regsvr32 endete mit $0).$\r$\nDas Programm registriert sie beim Start erneut."
LangString RemoveQuarantine ${LANG_ENGLISH} "The quarantine still holds removed items, which can be restored as long as it exists.$\r$\nDo you want to delete the quarantine as well? Its items cannot be restored afterwards."
LangString RemoveQuarantine ${LANG_GERMAN} "Die Quarantäne enthält noch entfernte Elemente, die sich wiederherstellen lassen, solange es sie gibt.$\r$\nMöchten Sie die Quarantäne ebenfalls löschen? Ihre Elemente können danach nicht mehr wiederhergestellt werden."

; ---- Shared steps

; Waits until no copy of the program runs, asking the user to close it; a silent run gives up at once.
!macro WaitForProgramToEnd un
Function ${un}WaitForProgramToEnd
  ${Do}
    FindWindow $0 "${APP_WINDOW_CLASS}"
    ${If} $0 == 0
      Return
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(CloseProgram)" /SD IDCANCEL IDRETRY +2
    Goto cancelled
  ${Loop}
  cancelled:
  SetErrorLevel 3
  Quit
FunctionEnd
!macroend
!insertmacro WaitForProgramToEnd ""
!insertmacro WaitForProgramToEnd "un."

!macro WriteScanVerb CLASS
  WriteRegStr HKCR "${CLASS}\shell\${SCAN_VERB}" "" "$(ScanWithText)"
  WriteRegStr HKCR "${CLASS}\shell\${SCAN_VERB}" "Icon" '"$INSTDIR\Scoutra.exe",0'
  WriteRegStr HKCR "${CLASS}\shell\${SCAN_VERB}\command" "" '"$INSTDIR\Scoutra.exe" /scan "%1"'
!macroend

; ---- Installer

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "$(Needs64Bit)" /SD IDOK
    SetErrorLevel 4
    Quit
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
  ; /LANG=en or /LANG=de chooses the language without asking; otherwise the user is asked, the system's
  ; language offered first.
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/LANG=" $R1
  ${If} $R1 == "de"
    StrCpy $LANGUAGE ${LANG_GERMAN}
  ${ElseIf} $R1 == "en"
    StrCpy $LANGUAGE ${LANG_ENGLISH}
  ${ElseIfNot} ${Silent}
    !insertmacro MUI_LANGDLL_DISPLAY
  ${EndIf}
FunctionEnd

Section "Program"
  Call WaitForProgramToEnd
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${STAGE_DIR}/Scoutra.exe"
  File "${STAGE_DIR}/kvctl.dll"
  File "${STAGE_DIR}/KVClean.exe"
  File "${STAGE_DIR}/langv5.dat"
  File "${STAGE_DIR}/kvfile.dat"
  File "${STAGE_DIR}/kvinfo.dat"
  File "${STAGE_DIR}/kvloc.dat"
  File "${STAGE_DIR}/kvsrindex.dat"
  File "${STAGE_DIR}/logo.bmp"
  ; The texts of the chosen language are the program's res.ini.
  ${If} $LANGUAGE == ${LANG_GERMAN}
    File "/oname=res.ini" "${SOURCE_DIR}/res/res.de.ini"
  ${Else}
    File "${STAGE_DIR}/res.ini"
  ${EndIf}

  WriteRegStr HKLM "${PRODUCT_KEY}" "AppName" "$(AppNameText)"
  WriteRegStr HKLM "${PRODUCT_KEY}" "MissingFiles" "$(MissingFilesText)"

  ; The engine is registered from the program folder; the program would otherwise register a copy of
  ; its own at its first start.
  ExecWait '"$SYSDIR\regsvr32.exe" /s "$INSTDIR\kvctl.dll"' $0
  ${If} $0 != 0
    DetailPrint "$(EngineNotRegistered)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "$(EngineNotRegistered)" /SD IDOK
  ${EndIf}

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\Scoutra.exe" "" "$INSTDIR\Scoutra.exe" 0

  ; "Scan with" in Explorer's context menu of every file (*) and folder (Directory).
  !insertmacro WriteScanVerb "*"
  !insertmacro WriteScanVerb "Directory"

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Scoutra.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Installer Language" $LANGUAGE
SectionEnd

; ---- Uninstaller

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  !insertmacro MUI_UNGETLANGUAGE
FunctionEnd

Section "Uninstall"
  Call un.WaitForProgramToEnd

  ; The engine's registration goes when it is this program's: the server in the program folder, or the
  ; copy the program registers in the shared working folder when it finds none. A registration of a
  ; server elsewhere belongs to someone else and stays.
  ReadRegStr $0 HKCR "CLSID\${ENGINE_CLSID}\InprocServer32" ""
  StrCpy $1 "$COMMONFILES64\Scanner\kvctl.dll"
  ${If} $0 == "$INSTDIR\kvctl.dll"
  ${OrIf} $0 == $1
    ExecWait '"$SYSDIR\regsvr32.exe" /s /u "$0"'
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "$INSTDIR\kvctl.dll"
  ${OrIf} $0 == $1
    Delete "$1"
    RMDir "$COMMONFILES64\Scanner"
  ${EndIf}

  ; The scheduled scan of the user who uninstalls would run a KVClean.exe that is gone: its task goes first
  ; (another user's task stays, as that user's setting does).
  ReadRegDWORD $2 HKCU "Software\Tervo Brisko Scoutra\Schedule" "Frequency"
  ${If} $2 != ""
  ${AndIf} $2 != 0
    ExecWait '"$INSTDIR\KVClean.exe" --schedule off'
  ${EndIf}

  ; What was installed, and what the program and its engine write beside it (the history is the program's
  ; record, and goes with it).
  Delete "$INSTDIR\Scoutra.exe"
  Delete "$INSTDIR\kvctl.dll"
  Delete "$INSTDIR\KVClean.exe"
  Delete "$INSTDIR\langv5.dat"
  Delete "$INSTDIR\kvfile.dat"
  Delete "$INSTDIR\kvinfo.dat"
  Delete "$INSTDIR\kvloc.dat"
  Delete "$INSTDIR\kvsrindex.dat"
  Delete "$INSTDIR\_kvfile.dat"
  Delete "$INSTDIR\_kvinfo.dat"
  Delete "$INSTDIR\_kvloc.dat"
  Delete "$INSTDIR\logo.bmp"
  Delete "$INSTDIR\res.ini"
  Delete "$INSTDIR\cfg.ini"
  Delete "$INSTDIR\trace.log"
  Delete "$INSTDIR\kvallow.lst"
  Delete "$INSTDIR\kvallow.lst.tmp"
  RMDir /r "$INSTDIR\Update"
  RMDir /r "$INSTDIR\History"

  ; The quarantine holds the user's removed objects: an empty one goes, a full one only when the user
  ; says so (a silent uninstall keeps it). Its seal key goes with its last session: a kept quarantine
  ; keeps the key its sessions are checked with.
  ${IfNot} ${FileExists} "$INSTDIR\Quarantine\session-*.kvq"
    Delete "$INSTDIR\Quarantine\kvseal.key"
  ${EndIf}
  RMDir "$INSTDIR\Quarantine"
  ${If} ${FileExists} "$INSTDIR\Quarantine\*.*"
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(RemoveQuarantine)" /SD IDNO IDNO keep
    RMDir /r "$INSTDIR\Quarantine"
    keep:
  ${EndIf}

  Delete "$INSTDIR\Uninstall.exe"
  ; Only an empty folder goes: whatever else the user put there stays.
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCR "*\shell\${SCAN_VERB}"
  DeleteRegKey HKCR "Directory\shell\${SCAN_VERB}"
  ; The quarantine's seal key has a copy in the registry (the key "Seal keys"): a kept quarantine keeps it, so
  ; that losing the key file there still loses no session.
  ${If} ${FileExists} "$INSTDIR\Quarantine\*.*"
    DeleteRegValue HKLM "${PRODUCT_KEY}" "AppName"
    DeleteRegValue HKLM "${PRODUCT_KEY}" "MissingFiles"
  ${Else}
    DeleteRegKey HKLM "${PRODUCT_KEY}"
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; The options of the user who uninstalls.
  DeleteRegKey HKCU "${PRODUCT_KEY}"
SectionEnd
