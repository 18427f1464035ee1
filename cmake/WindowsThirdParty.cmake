# Third-party code for the Windows build, all from Debian: zlib's MinGW-w64
# build, the header-only
# CLI11 and nlohmann-json, staged alone into the build tree (never the whole
# /usr/include, which holds the build machine's C library), and GoogleTest
# built from its Debian source package.
set(KORVATH_STAGED_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${KORVATH_STAGED_INCLUDE})
foreach(dir CLI nlohmann)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run tools/ensure-packages.sh")
  endif()
  if(NOT EXISTS ${KORVATH_STAGED_INCLUDE}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${KORVATH_STAGED_INCLUDE}/${dir} SYMBOLIC)
  endif()
endforeach()

# zlib from Debian's MinGW-w64 build (libz-mingw-w64-dev), linked statically
# like everything else.
set(ZLIB_USE_STATIC_LIBS ON)

add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${KORVATH_STAGED_INCLUDE})
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${KORVATH_STAGED_INCLUDE})

if(KORVATH_TESTS)
  set(KORVATH_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${KORVATH_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
