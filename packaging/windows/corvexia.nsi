; The installer of Corvexia for Windows, one for each word size, made by
; scripts/windows-build.sh from the folder that also goes into the zip:
;
;   makensis -DVERSION=1.02 -DBITS=64 -DSTAGE=<folder> -DOUTFILE=<setup.exe>
;            -DFILE_LIST=<Delete lines of every installed file> -DICON=<corvexia.ico> corvexia.nsi
;
; The program goes under Program Files, with a Start menu entry and an uninstaller listed
; among the installed programs. Two choices: .hex files open with Corvexia, and the folder
; of corvexia-cli.exe on the user's PATH. A silent install (/S) takes neither unless asked
; for with /ASSOCIATE and /ADDTOPATH. The installed program keeps its settings in
; %APPDATA%\Corvexia, which the uninstaller leaves to the user.
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "WinVer.nsh"
!include "x64.nsh"

!define PRODUCT "Corvexia"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Corvexia"
!define PROG_ID "Corvexia.HexFile"
!define CLASSES "Software\Classes"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
!if ${BITS} == 64
  InstallDir "$PROGRAMFILES64\${PRODUCT}"
!else
  InstallDir "$PROGRAMFILES32\${PRODUCT}"
!endif
BrandingText "${PRODUCT} ${VERSION} (${BITS}-bit)"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup (${BITS}-bit)"
VIAddVersionKey "CompanyName" "The Corvexia developers"
VIAddVersionKey "LegalCopyright" "Copyright 2026 The Corvexia developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\corvexia.exe"
!insertmacro MUI_PAGE_LICENSE "${STAGE}/licenses/Corvexia.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Corvexia" SecProgram
  SectionIn RO
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\corvexia.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION} (${BITS}-bit)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Corvexia developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\corvexia.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; The file type for every user, and .hex opening with it. What .hex opened with before is
; kept, and given back by the uninstaller.
Section /o "Open .hex files with Corvexia" SecAssociate
  WriteRegStr HKLM "${CLASSES}\${PROG_ID}" "" "Intel HEX file"
  WriteRegStr HKLM "${CLASSES}\${PROG_ID}\DefaultIcon" "" "$INSTDIR\corvexia.exe,0"
  WriteRegStr HKLM "${CLASSES}\${PROG_ID}\shell\open\command" "" '"$INSTDIR\corvexia.exe" "%1"'
  WriteRegStr HKLM "${CLASSES}\.hex\OpenWithProgids" "${PROG_ID}" ""
  ReadRegStr $0 HKLM "${CLASSES}\.hex" ""
  ${If} $0 != "${PROG_ID}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "HexOpenedWith" $0
  ${EndIf}
  WriteRegStr HKLM "${CLASSES}\.hex" "" "${PROG_ID}"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "Associated" 1
  ; SHCNE_ASSOCCHANGED: Explorer shows the new icon and choice at once.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

; The user's own PATH, so that corvexia-cli runs from any new command prompt.
Section /o "Add corvexia-cli to my PATH" SecPath
  ReadRegStr $0 HKCU "Environment" "Path"
  ${WordFind} "$0" ";" "E/$INSTDIR" $1
  IfErrors 0 path_done
  ${If} $0 == ""
    StrCpy $0 "$INSTDIR"
  ${Else}
    StrCpy $0 "$0;$INSTDIR"
  ${EndIf}
  WriteRegExpandStr HKCU "Environment" "Path" $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
path_done:
SectionEnd

Function .onInit
  ${IfNot} ${AtLeastWin8.1}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs Windows 8.1 or later." /SD IDOK
    Abort
  ${EndIf}
!if ${BITS} == 64
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "This is the 64-bit ${PRODUCT}: take the 32-bit installer on 32-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
!endif
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ASSOCIATE" $1
  IfErrors +2 0
  SectionSetFlags ${SecAssociate} ${SF_SELECTED}
  ClearErrors
  ${GetOptions} $0 "/ADDTOPATH" $1
  IfErrors +2 0
  SectionSetFlags ${SecPath} ${SF_SELECTED}
FunctionEnd

Function un.onInit
!if ${BITS} == 64
  SetRegView 64
!endif
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
!include "${FILE_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "Associated"
  ${If} $0 == 1
    ReadRegStr $1 HKLM "${CLASSES}\.hex" ""
    ${If} $1 == "${PROG_ID}"
      ReadRegStr $2 HKLM "${UNINSTALL_KEY}" "HexOpenedWith"
      ${If} $2 == ""
        DeleteRegValue HKLM "${CLASSES}\.hex" ""
      ${Else}
        WriteRegStr HKLM "${CLASSES}\.hex" "" $2
      ${EndIf}
    ${EndIf}
    DeleteRegValue HKLM "${CLASSES}\.hex\OpenWithProgids" "${PROG_ID}"
    DeleteRegKey /ifempty HKLM "${CLASSES}\.hex\OpenWithProgids"
    DeleteRegKey /ifempty HKLM "${CLASSES}\.hex"
    DeleteRegKey HKLM "${CLASSES}\${PROG_ID}"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
  ${EndIf}

  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $0 == 1
    ReadRegStr $1 HKCU "Environment" "Path"
    ${un.WordReplace} "$1" ";$INSTDIR" "" "+" $1
    ${un.WordReplace} "$1" "$INSTDIR;" "" "+" $1
    ${If} $1 == "$INSTDIR"
      StrCpy $1 ""
    ${EndIf}
    ${If} $1 == ""
      DeleteRegValue HKCU "Environment" "Path"
    ${Else}
      WriteRegExpandStr HKCU "Environment" "Path" $1
    ${EndIf}
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
