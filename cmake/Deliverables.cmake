# The deliverable shared libraries. Each one is a thin target over the folder
# libraries it needs plus a linker version script that names exactly its
# exported functions; everything else stays local. Each one is installed
# with a pkg-config file and a CMake package (cmake/Install.cmake).
include(${CMAKE_SOURCE_DIR}/cmake/Install.cmake)

# PROCESS_SYMBOLS: names the library takes unresolved from what the process
# has loaded before it. The library is linked without -z defs; a second link
# of the same archives with -z defs and a stand-in for exactly those names
# (target <name>_defs_check, which the library waits for) fails on any other
# unresolved name.
# NO_INSTALL: a library of a test build, never installed.
function(kz_deliverable name)
  cmake_parse_arguments(ARG "SYMBOLIC;NO_INSTALL" "MAP;DESCRIPTION" "FOLDERS;LIBS;PROCESS_SYMBOLS" ${ARGN})
  # Some sources are needed to make a shared library target; the exports all
  # come from the folder archives, which are pulled in whole.
  add_library(${name} SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.c)
  set(_archives)
  foreach(f ${ARG_FOLDERS})
    get_target_property(_type ${f} TYPE)
    if(_type STREQUAL "STATIC_LIBRARY")
      list(APPEND _archives "$<TARGET_FILE:${f}>")
      add_dependencies(${name} ${f})
    endif()
  endforeach()
  target_link_libraries(${name} PRIVATE "-Wl,--whole-archive" ${_archives} "-Wl,--no-whole-archive")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(ARG_PROCESS_SYMBOLS)
    target_link_options(${name} PRIVATE "-Wl,--version-script=${ARG_MAP}")
    set(_stand_in ${CMAKE_BINARY_DIR}/${name}_process_symbols.c)
    set(_text "/* Generated: stand-ins for the names ${name} takes from the process. */\n")
    foreach(sym ${ARG_PROCESS_SYMBOLS})
      string(APPEND _text "void ${sym}(void) {}\n")
    endforeach()
    file(GENERATE OUTPUT ${_stand_in} CONTENT "${_text}")
    add_library(${name}_defs_check SHARED EXCLUDE_FROM_ALL ${_stand_in})
    foreach(f ${ARG_FOLDERS})
      add_dependencies(${name}_defs_check ${f})
    endforeach()
    target_link_libraries(${name}_defs_check PRIVATE "-Wl,--whole-archive" ${_archives} "-Wl,--no-whole-archive" ${ARG_LIBS})
    target_link_options(${name}_defs_check PRIVATE "-Wl,--version-script=${ARG_MAP}" "-Wl,--no-undefined" "-Wl,-z,defs")
    set_target_properties(${name}_defs_check PROPERTIES LINKER_LANGUAGE CXX LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/defs-check)
    add_dependencies(${name} ${name}_defs_check)
  else()
    target_link_options(${name} PRIVATE
      "-Wl,--version-script=${ARG_MAP}" "-Wl,--no-undefined" "-Wl,-z,defs")
  endif()
  # Every reference inside the library binds to its own definition, so
  # drivers loaded together keep their own state even where they export
  # the same names.
  if(ARG_SYMBOLIC)
    target_link_options(${name} PRIVATE "-Wl,-Bsymbolic")
  endif()
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${ARG_MAP} LINKER_LANGUAGE CXX)
  if(ARG_NO_INSTALL)
    return()
  endif()
  if(NOT ARG_DESCRIPTION)
    set(ARG_DESCRIPTION "KZ document-scanner driver library ${name}")
  endif()
  kz_install_library(${name} "${ARG_DESCRIPTION}")
endfunction()

# kzlld: the KZ driver with libusb-1.0 and libjpeg-turbo linked in.
kz_deliverable(kzlld SYMBOLIC
  DESCRIPTION "KZ document-scanner driver: the KZ API and the imaging (JPEG) API"
  MAP ${CMAKE_SOURCE_DIR}/kzapi/kzlld.map
  FOLDERS kz_kzapi kz_engine kz_models kz_table kz_device kz_imaging kz_log kz_platform
  LIBS PkgConfig::LIBUSB1 PkgConfig::TURBOJPEG JPEG::JPEG Threads::Threads ${CMAKE_DL_LIBS})

# kzlldnext: the newest KZ generation (the 20-byte extended ability table,
# the dynamic-resolution models, internal storage, detail tuning and the
# debug-mode call) with libusb-1.0, loading libjpeg-turbo at run time from
# its own folder. The shared folders are the ones kzlld links; what differs
# is in kz_kzapi_next, kz_models_next and its device table.
# Its version script is kzlld.map with the newest generation's own calls,
# written at configure time (a change to kzlld.map configures again), so
# the two export lists cannot drift apart.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/kzapi/kzlld.map)
file(READ ${CMAKE_SOURCE_DIR}/kzapi/kzlld.map _map)
string(REPLACE "/* Exported functions of libkzlld.so; nothing else leaves the library. */"
               "/* Exported functions of libkzlldnext.so (generated from kzlld.map): those of libkzlld.so and the\n   newest generation's own three; nothing else leaves the library. */"
               _map "${_map}")
string(REPLACE "  local:\n" "    KZInternalStorage;\n    KZTuneDetailParameter;\n    KZSetDebugMode;\n  local:\n" _map "${_map}")
if(NOT _map MATCHES "KZSetDebugMode;\n  local:" OR NOT _map MATCHES "generated from kzlld.map")
  message(FATAL_ERROR "kzapi/kzlld.map is not of the form the kzlldnext version script is written from")
endif()
set(KZ_KZLLDNEXT_MAP ${CMAKE_BINARY_DIR}/kzlldnext.map CACHE INTERNAL "Version script of libkzlldnext.so")
file(WRITE ${KZ_KZLLDNEXT_MAP} "${_map}")
kz_deliverable(kzlldnext SYMBOLIC
  DESCRIPTION "KZ document-scanner driver, newest generation: the KZ API and the imaging (JPEG) API"
  MAP ${KZ_KZLLDNEXT_MAP}
  FOLDERS kz_kzapi_next kz_kzapi kz_engine kz_models_next kz_models kz_table_next kz_device kz_imaging_runtime kz_log kz_platform
  LIBS PkgConfig::LIBUSB1 Threads::Threads ${CMAKE_DL_LIBS})
if(TARGET kz_libjpeg_turbo_link)
  add_dependencies(kzlldnext kz_libjpeg_turbo_link)
endif()

# kzdrv: the classic driver with libusb-1.0, loading libjpeg-turbo at run
# time from its own folder.
kz_deliverable(kzdrv SYMBOLIC
  DESCRIPTION "KZ document-scanner classic driver"
  MAP ${CMAKE_SOURCE_DIR}/classic/kzdrv.map
  FOLDERS kz_classic kz_imaging_runtime kz_log kz_platform
  LIBS PkgConfig::LIBUSB1 Threads::Threads ${CMAKE_DL_LIBS})
if(TARGET kz_libjpeg_turbo_link)
  add_dependencies(kzdrv kz_libjpeg_turbo_link)
endif()

# kzdrv_noimaging: the classic driver built without the imaging library, for
# hosts that load a KZ driver first: the eight imaging calls the classic
# driver makes are taken from what the process has already loaded
# (configure option KZ_BUILD_CLASSIC_NO_IMAGING). Its exports are kzdrv's
# without the imaging API.
if(KZ_BUILD_CLASSIC_NO_IMAGING)
  file(READ ${CMAKE_SOURCE_DIR}/classic/kzdrv.map _map)
  string(REGEX REPLACE "    /\\* imaging \\*/[^/]*" "" _map "${_map}")
  string(REPLACE "Exported names of libkzdrv.so: the classic functions, the imaging API and"
                 "Exported names of libkzdrv_noimaging.so (generated from kzdrv.map): the classic functions and" _map "${_map}")
  file(WRITE ${CMAKE_BINARY_DIR}/kzdrv_noimaging.map "${_map}")
  kz_deliverable(kzdrv_noimaging SYMBOLIC
    DESCRIPTION "KZ document-scanner classic driver without the imaging library"
    MAP ${CMAKE_BINARY_DIR}/kzdrv_noimaging.map
    FOLDERS kz_classic kz_jpeg_std_tables kz_log kz_platform
    LIBS PkgConfig::LIBUSB1 Threads::Threads ${CMAKE_DL_LIBS}
    PROCESS_SYMBOLS InitializeLib TerminateLib SetDebugMode JpegDecoder JpegEncoder JpegCrop JpegCropCont FreeMemory)
endif()

# kzscan: the compact classic driver with libusb-1.0.
kz_deliverable(kzscan SYMBOLIC
  DESCRIPTION "KZ document-scanner compact classic driver"
  MAP ${CMAKE_SOURCE_DIR}/compact/kzscan.map
  FOLDERS kz_compact kz_log kz_platform
  LIBS PkgConfig::LIBUSB1 Threads::Threads ${CMAKE_DL_LIBS})

# kzlld01: the KZ driver of the libusb-0.1 generation (its USB transport and
# its JsonLookup device-file reader), loading libjpeg-turbo at run time.
kz_deliverable(kzlld01 SYMBOLIC
  DESCRIPTION "KZ document-scanner driver, libusb-0.1 generation: the KZ API and the imaging (JPEG) API"
  MAP ${CMAKE_SOURCE_DIR}/kzapi/kzlld.map
  FOLDERS kz_kzapi kz_engine kz_models kz_table kz_device01 kz_imaging_runtime kz_imaging_gen01 kz_log kz_platform
  LIBS PkgConfig::LIBUSB01 Threads::Threads ${CMAKE_DL_LIBS})
if(TARGET kz_libjpeg_turbo_link)
  add_dependencies(kzlld01 kz_libjpeg_turbo_link)
endif()

# kzdrv01: the classic driver of the libusb-0.1 generation, loading
# libjpeg-turbo at run time from its own folder.
kz_deliverable(kzdrv01 SYMBOLIC
  DESCRIPTION "KZ document-scanner classic driver, libusb-0.1 generation"
  MAP ${CMAKE_SOURCE_DIR}/classic/kzdrv.map
  FOLDERS kz_classic01 kz_imaging_runtime kz_log kz_platform
  LIBS PkgConfig::LIBUSB01 Threads::Threads ${CMAKE_DL_LIBS})
if(TARGET kz_libjpeg_turbo_link)
  add_dependencies(kzdrv01 kz_libjpeg_turbo_link)
endif()
