# What Windows shows of our programs: a version resource for each (Explorer's
# Properties: name, version, description, copyright), made from the project's
# version, and the same publisher and copyright for the installer.
enable_language(RC)
set(KORVATH_PUBLISHER "The Korvath developers")
set(KORVATH_COPYRIGHT "2026 The Korvath developers, licenza MIT")

# Writes the version resource of program NAME (NAME.exe) into the build tree
# and sets OUT_VAR to its path, for the program's resource script to include.
function(korvath_version_resource name description out_var)
  set(KORVATH_RC_NAME ${name})
  set(KORVATH_RC_DESCRIPTION ${description})
  set(out ${CMAKE_BINARY_DIR}/resources/${name}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/data/windows/version.rc.in ${out} @ONLY)
  set(${out_var} ${out} PARENT_SCOPE)
endfunction()
