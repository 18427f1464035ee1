# The Italian user guide, one text for both systems: data/windows/LEGGIMI.txt.in.
# A line that starts with {W} is the Windows guide's alone, one that starts
# with {L} the Linux guide's alone; every other line is both guides'.
# korvath_guide(SYSTEM OUTPUT) writes the guide of SYSTEM (Windows or Linux)
# to OUTPUT, with @PROJECT_VERSION@ filled in; the Windows guide has CRLF line
# ends and a byte-order mark, so that Notepad shows "è" and "più" on every
# Windows version.
function(korvath_guide system output)
  set(template ${PROJECT_SOURCE_DIR}/data/windows/LEGGIMI.txt.in)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template})
  if(system STREQUAL "Windows")
    set(own W)
    set(other L)
  elseif(system STREQUAL "Linux")
    set(own L)
    set(other W)
  else()
    message(FATAL_ERROR "korvath_guide: no guide for the system ${system}")
  endif()
  file(READ ${template} text)
  # A newline before the first line, so that every line starts after one.
  set(text "\n${text}")
  string(REGEX REPLACE "\n{${other}}[^\n]*" "" text "${text}")
  string(REPLACE "\n{${own}}" "\n" text "${text}")
  string(SUBSTRING "${text}" 1 -1 text)
  if(system STREQUAL "Windows")
    string(ASCII 239 187 191 bom)
    file(CONFIGURE OUTPUT ${output} CONTENT "${bom}${text}" @ONLY NEWLINE_STYLE CRLF)
  else()
    file(CONFIGURE OUTPUT ${output} CONTENT "${text}" @ONLY NEWLINE_STYLE UNIX)
  endif()
endfunction()
