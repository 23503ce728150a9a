# The Windows resources of an executable: the icon of the desktop entry (corvexia.svg,
# drawn at Explorer's sizes into one .ico at build time), version information with the
# project's version, and a manifest (the user's own rights, per-monitor DPI awareness,
# common controls 6, the versions of Windows it is made for).
#
#   corvexia_windows_resources(TARGET "File description")
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(IMAGEMAGICK_CONVERT convert REQUIRED)

set(CORVEXIA_WINDOWS_ICON ${CMAKE_BINARY_DIR}/windows-resources/corvexia.ico)
if(NOT TARGET corvexia_windows_icon)
  set(sizes 16 20 24 32 40 48 64 256)
  set(pngs "")
  set(commands "")
  foreach(size ${sizes})
    set(png ${CMAKE_BINARY_DIR}/windows-resources/icon-${size}.png)
    list(APPEND commands COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png}
         ${PROJECT_SOURCE_DIR}/packaging/corvexia.svg)
    list(APPEND pngs ${png})
  endforeach()
  add_custom_command(OUTPUT ${CORVEXIA_WINDOWS_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/windows-resources
    ${commands}
    COMMAND ${IMAGEMAGICK_CONVERT} ${pngs} ${CORVEXIA_WINDOWS_ICON}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/corvexia.svg VERBATIM)
  add_custom_target(corvexia_windows_icon DEPENDS ${CORVEXIA_WINDOWS_ICON})
endif()

# 1.02 is file version 1.2.0.0.
string(REGEX REPLACE "^0+([0-9])" "\\1" minor "${PROJECT_VERSION_MINOR}")
set(CORVEXIA_FILE_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${minor},0,0")
set(CORVEXIA_FILE_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${minor}.0.0")

function(corvexia_windows_resources target description)
  set(CORVEXIA_RESOURCE_NAME ${target})
  set(CORVEXIA_RESOURCE_FILE_NAME ${target})
  set(CORVEXIA_RESOURCE_DESCRIPTION ${description})
  set(CORVEXIA_ICON_FILE ${CORVEXIA_WINDOWS_ICON})
  set(folder ${CMAKE_BINARY_DIR}/windows-resources)
  set(CORVEXIA_MANIFEST_FILE ${folder}/${target}.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/corvexia.manifest.in ${CORVEXIA_MANIFEST_FILE} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/corvexia.rc.in ${folder}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${folder}/${target}.rc)
  set_source_files_properties(${folder}/${target}.rc PROPERTIES
    OBJECT_DEPENDS "${CORVEXIA_WINDOWS_ICON};${CORVEXIA_MANIFEST_FILE}")
  add_dependencies(${target} corvexia_windows_icon)
endfunction()
