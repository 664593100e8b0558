# What `cmake --install` lays out for a host that compiles and links against the libraries:
#
#   lib/lib<name>.so.<version>, the SONAME link lib<name>.so.<major> and the link lib<name>.so
#   include/discotune/         every header in the tree's include/discotune/, nothing else
#   lib/cmake/discotune/       the CMake package: find_package(discotune CONFIG) gives
#                              discotune::<name> for every installed library
#   lib/pkgconfig/<name>.pc    one pkg-config file per library
#   share/doc/discotune/       LICENSE
#   bin/discotune              the analysis program
#
# (lib is CMAKE_INSTALL_LIBDIR: lib/<multiarch> under the /usr prefix on Debian.) Every file
# finds the others relative to where it is installed, so the tree may be moved or installed
# with `cmake --install <build> --prefix <anywhere>`.
#
# A shared library joins the package with one call after its add_library:
#
#   discotune_install_library(<target> DESCRIPTION "<one line for its .pc file>" [DATA_SYMBOLS])
#
# which gives it the SONAME lib<name>.so.<major> (VERSION the project's, SOVERSION its major),
# installs it, adds discotune::<target> (with the include directory) to the package and
# writes <target>.pc. Its public header belongs in include/discotune/ (installed as a whole).
# The package file is written once the whole tree is configured, so the call may come from any
# folder in any order.
#
# DATA_SYMBOLS: the library exports data that a host reads and writes (the blocks), so a host
# must be compiled as -fPIC, which the target and the .pc file then add. A position-dependent
# or PIE executable would get a copy relocation: a copy of each block of its own, which a
# library linked with -Bsymbolic never sees.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DISCOTUNE_PACKAGE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/discotune")
set(DISCOTUNE_TEMPLATES_DIR "${CMAKE_CURRENT_LIST_DIR}")

# The path from the installed .pc files up to the prefix, so that they carry no absolute path.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(DISCOTUNE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  string(REGEX REPLACE "[^/]+" ".." up "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  set(DISCOTUNE_PC_PREFIX "\${pcfiledir}/${up}")
endif()

function(discotune_install_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "DATA_SYMBOLS" "DESCRIPTION" "")
  if(NOT arg_DESCRIPTION)
    message(FATAL_ERROR "discotune_install_library(${target}): DESCRIPTION is required")
  endif()
  set_target_properties(${target} PROPERTIES VERSION "${PROJECT_VERSION}"
                                             SOVERSION "${PROJECT_VERSION_MAJOR}")
  install(TARGETS ${target} EXPORT discotune-targets
          LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
          INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
  set_property(GLOBAL APPEND PROPERTY DISCOTUNE_INSTALLED_LIBRARIES ${target})

  set(DISCOTUNE_PC_NAME "${target}")
  set(DISCOTUNE_PC_DESCRIPTION "${arg_DESCRIPTION}")
  set(DISCOTUNE_PC_CFLAGS "")
  if(arg_DATA_SYMBOLS)
    target_compile_options(${target} INTERFACE -fPIC)
    set(DISCOTUNE_PC_CFLAGS " -fPIC")
  endif()
  set(configured "${CMAKE_BINARY_DIR}/pkgconfig/${target}.pc.in")
  configure_file("${DISCOTUNE_TEMPLATES_DIR}/library.pc.in" "${configured}" @ONLY)
  # The library's own name on the link line (-l<name>), whatever OUTPUT_NAME it has.
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/pkgconfig/${target}.pc" INPUT "${configured}")
  install(FILES "${CMAKE_BINARY_DIR}/pkgconfig/${target}.pc"
          DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endfunction()

# Written at the end of the top folder, once every library has called discotune_install_library.
function(discotune_install_package)
  get_property(DISCOTUNE_INSTALLED_LIBRARIES GLOBAL PROPERTY DISCOTUNE_INSTALLED_LIBRARIES)
  configure_package_config_file("${DISCOTUNE_TEMPLATES_DIR}/discotune-config.cmake.in"
    "${CMAKE_BINARY_DIR}/package/discotune-config.cmake"
    INSTALL_DESTINATION "${DISCOTUNE_PACKAGE_DIR}")
  # The major version is the SONAME's: every 0.x library can stand in for an older 0.x.
  write_basic_package_version_file("${CMAKE_BINARY_DIR}/package/discotune-config-version.cmake"
    VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
  install(FILES "${CMAKE_BINARY_DIR}/package/discotune-config.cmake"
                "${CMAKE_BINARY_DIR}/package/discotune-config-version.cmake"
          DESTINATION "${DISCOTUNE_PACKAGE_DIR}")
  install(EXPORT discotune-targets NAMESPACE discotune:: DESTINATION "${DISCOTUNE_PACKAGE_DIR}")
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL discotune_install_package)

install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/" DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}"
        FILES_MATCHING PATTERN "*.h")
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
