# The Windows zip: the window (korvath.exe), korvath-cli.exe, an Italian
# read-me and the licence, in one folder that runs from wherever it is
# unpacked. Both programs are linked statically: no DLL beside them.
install(TARGETS korvath-cli RUNTIME DESTINATION .)
if(TARGET korvath)
  install(TARGETS korvath RUNTIME DESTINATION .)
endif()
# Both texts with CRLF line ends, and LEGGIMI.txt (the Windows guide) in
# UTF-8 with a byte-order mark: Notepad shows "è" and "più" on every Windows
# version.
include(${PROJECT_SOURCE_DIR}/cmake/Guide.cmake)
korvath_guide(Windows ${CMAKE_BINARY_DIR}/LEGGIMI.txt)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/LEGGIMI.txt ${CMAKE_BINARY_DIR}/LICENSE.txt DESTINATION .)

set(CPACK_PACKAGE_NAME korvath)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${KORVATH_PUBLISHER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Riscrive i puntatori del testo della ROM di BOF GBA USA")
set(CPACK_PACKAGE_FILE_NAME korvath-${PROJECT_VERSION}-windows-x64)
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_STRIP_FILES ON)

# The installer (cpack -G NSIS): 64-bit, in Italian, from our own script
# (data/windows/NSIS.template.in), which CPack finds on its module path.
set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/data/windows)
set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/data/korvath.ico)
set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/data/korvath.ico)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_BINARY_DIR}/LICENSE.txt)
set(CPACK_KORVATH_COPYRIGHT ${KORVATH_COPYRIGHT})
include(CPack)
