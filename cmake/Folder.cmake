# Folder libraries and their include directories.
#
# Sources name the headers of another folder as "<folder>/<header>.h". Each
# layout folder gets an include root of its own in the build tree,
# include-roots/<folder>/, that holds one entry: a link named <folder> to
# the source folder. A library's include directories are its own root and
# the roots of the libraries it links, so a source reaches the headers of
# its own folder and of the folders it really depends on, and a header of a
# folder above it does not even compile. (scripts/check-includes.sh checks
# the same order on the sources.)
include_guard(GLOBAL)

set(KZ_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots CACHE INTERNAL "Include roots of the layout folders")

# kz_include_root(<var> <folder>): the include root of a source folder.
function(kz_include_root var folder)
  set(_root ${KZ_INCLUDE_ROOTS}/${folder})
  file(MAKE_DIRECTORY ${_root})
  if(NOT IS_SYMLINK ${_root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${_root}/${folder} SYMBOLIC)
  endif()
  set(${var} ${_root} PARENT_SCOPE)
endfunction()

# kz_folder_headers(<folder>): kz_<folder>_headers, an interface library of
# the folder's headers alone (its include root and, for its own sources and
# tests, the folder itself), without its code or dependencies.
function(kz_folder_headers folder)
  if(TARGET kz_${folder}_headers)
    return()
  endif()
  kz_include_root(_root ${folder})
  add_library(kz_${folder}_headers INTERFACE)
  target_include_directories(kz_${folder}_headers INTERFACE ${_root} ${CMAKE_SOURCE_DIR}/${folder})
endfunction()

# kz_folder_library(<name> [EXCLUDE <regex>] [DEPS ...]): the static library of
# one layout folder. Sources are every .cpp/.c of the folder (not its
# subfolders), so adding a file needs no change here; EXCLUDE leaves out the
# sources (full paths) that match, which a generation's own library builds.
# DEPS are the libraries it builds on; their headers are the only other ones
# its sources see.
function(kz_folder_library name)
  cmake_parse_arguments(ARG "" "EXCLUDE" "DEPS" ${ARGN})
  get_filename_component(_folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  kz_folder_headers(${_folder})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(ARG_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_link_libraries(${name} PUBLIC kz_${_folder}_headers ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE kz_${_folder}_headers ${ARG_DEPS} Threads::Threads)
  endif()
endfunction()

# kz_record_headers(<name> <folder> <glob>...): an interface library that
# shows only some headers of a folder (those matching the globs) under
# "<folder>/": the record headers a lower folder may read.
function(kz_record_headers name folder)
  set(_root ${KZ_INCLUDE_ROOTS}/${name})
  file(REMOVE_RECURSE ${_root})
  file(MAKE_DIRECTORY ${_root}/${folder})
  set(_globs)
  foreach(g ${ARGN})
    list(APPEND _globs ${CMAKE_SOURCE_DIR}/${folder}/${g})
  endforeach()
  file(GLOB _headers CONFIGURE_DEPENDS ${_globs})
  foreach(h ${_headers})
    get_filename_component(_n ${h} NAME)
    file(CREATE_LINK ${h} ${_root}/${folder}/${_n} SYMBOLIC)
  endforeach()
  add_library(${name} INTERFACE)
  target_include_directories(${name} INTERFACE ${_root})
endfunction()
