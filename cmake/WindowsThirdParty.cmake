# Third-party code for the Windows build, all from Debian: the header-only
# CLI11, nlohmann-json, toml++ and xxHash, staged alone into the build tree (never the
# whole /usr/include, which holds the build machine's C library), and
# GoogleTest built from its Debian source package.
set(KORVATH_STAGED_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${KORVATH_STAGED_INCLUDE})
foreach(dir CLI nlohmann toml++ xxhash.h)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run tools/ensure-packages.sh")
  endif()
  if(NOT EXISTS ${KORVATH_STAGED_INCLUDE}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${KORVATH_STAGED_INCLUDE}/${dir} SYMBOLIC)
  endif()
endforeach()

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

# Google Benchmark for the benchmarks, from Debian's source package, fetched
# into the build tree at configure time (Debian has no MinGW build of it).
if(KORVATH_BENCH)
  set(KORVATH_BENCHMARK_SOURCE "" CACHE PATH "Google Benchmark sources (empty: fetch Debian's source package)")
  if(NOT KORVATH_BENCHMARK_SOURCE)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/debian-source.sh benchmark
                            ${CMAKE_BINARY_DIR}/third_party/debian
                    OUTPUT_VARIABLE fetched OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed OR NOT EXISTS "${fetched}/CMakeLists.txt")
      message(FATAL_ERROR "Could not fetch Debian's benchmark sources")
    endif()
    set(KORVATH_BENCHMARK_SOURCE ${fetched} CACHE PATH "Google Benchmark sources (empty: fetch Debian's source package)"
        FORCE)
  endif()
endif()

# libjpeg-turbo for the window's background, from Debian's source package,
# fetched into the build tree at configure time and built there as a static
# library (no SIMD: the one picture decodes in a moment without it).
if(KORVATH_GUI)
  include(ExternalProject)
  set(KORVATH_JPEG_SOURCE "" CACHE PATH "libjpeg-turbo sources (empty: fetch Debian's source package)")
  if(NOT KORVATH_JPEG_SOURCE)
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/debian-source.sh libjpeg-turbo
                            ${CMAKE_BINARY_DIR}/third_party/debian
                    OUTPUT_VARIABLE fetched OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed OR NOT EXISTS "${fetched}/CMakeLists.txt")
      message(FATAL_ERROR "Could not fetch Debian's libjpeg-turbo sources")
    endif()
    set(KORVATH_JPEG_SOURCE ${fetched} CACHE PATH "libjpeg-turbo sources (empty: fetch Debian's source package)" FORCE)
  endif()
  set(jpeg_prefix ${CMAKE_BINARY_DIR}/third_party/jpeg)
  ExternalProject_Add(libjpeg_turbo
    SOURCE_DIR ${KORVATH_JPEG_SOURCE}
    # Its build folder inside its install prefix: its exported targets name
    # build folders, which CMake allows only there.
    BINARY_DIR ${jpeg_prefix}/build
    INSTALL_DIR ${jpeg_prefix}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
               -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
               -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
               -DCMAKE_CROSSCOMPILING_EMULATOR=
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target jpeg-static
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${jpeg_prefix}/build/libjpeg.a
    USES_TERMINAL_BUILD ON)
  # Used from its build folder: the library, and its headers from the
  # sources plus the configured jconfig.h.
  file(MAKE_DIRECTORY ${jpeg_prefix}/build)
  add_library(JPEG::JPEG STATIC IMPORTED GLOBAL)
  set_target_properties(JPEG::JPEG PROPERTIES IMPORTED_LOCATION ${jpeg_prefix}/build/libjpeg.a
                        INTERFACE_INCLUDE_DIRECTORIES "${KORVATH_JPEG_SOURCE};${jpeg_prefix}/build")
  add_dependencies(JPEG::JPEG libjpeg_turbo)
  # For find_package(JPEG): this library, not one of the system's.
  set(JPEG_LIBRARY ${jpeg_prefix}/build/libjpeg.a CACHE FILEPATH "" FORCE)
  set(JPEG_INCLUDE_DIR ${KORVATH_JPEG_SOURCE} CACHE PATH "" FORCE)
endif()
