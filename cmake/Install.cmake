# Install rules. `cmake --install <build> [--prefix P]` puts each deliverable
# shared library (with its SONAME and version), the public headers of
# include/ and the demo tool under the prefix, with a pkg-config file and a
# CMake package config per library, so an application finds a library with
# `pkg-config --cflags --libs kzlld` or `find_package(kzlld)` and links
# `kzlld::kzlld`. Both files locate the prefix from where they lie, so the
# prefix given at install time holds.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

# kz_install_library(<target> <description>): called by kz_deliverable.
function(kz_install_library name description)
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(${name} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS ${name} EXPORT ${name}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

  # pkg-config file: the prefix is found from the file's own folder.
  file(RELATIVE_PATH _up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  set(KZ_PC_NAME ${name})
  set(KZ_PC_DESCRIPTION "${description}")
  string(REGEX REPLACE "/$" "" _up "${_up}")
  set(KZ_PC_PREFIX "\${pcfiledir}/${_up}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/install/library.pc.in
    ${CMAKE_BINARY_DIR}/install/${name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/install/${name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  # CMake package: <name>Config.cmake with the imported target <name>::<name>.
  set(_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  install(EXPORT ${name}Targets NAMESPACE ${name}:: DESTINATION ${_dir})
  set(KZ_PKG_NAME ${name})
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/install/LibraryConfig.cmake.in
    ${CMAKE_BINARY_DIR}/install/${name}Config.cmake INSTALL_DESTINATION ${_dir})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/${name}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/install/${name}Config.cmake
    ${CMAKE_BINARY_DIR}/install/${name}ConfigVersion.cmake DESTINATION ${_dir})
endfunction()
