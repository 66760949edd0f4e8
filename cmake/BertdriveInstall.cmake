# What `cmake --install` puts in place: the public header, the shared library with its
# version links, the simulator to try it against, a pkg-config file and a CMake package.
# The tests and benchmarks stay in the build tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(BERTDRIVE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/bertdrive)

# Without the tests nothing has made the simulator yet.
if(NOT TARGET bertsim)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/sim ${CMAKE_BINARY_DIR}/tests/sim)
endif()

# The library keeps its debug information when no build type is given; the simulator a user
# only runs is built as in Release then. The later flags win over the configuration's.
if("$CACHE{CMAKE_BUILD_TYPE}" STREQUAL "" AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  foreach(_sim bertsim bertsim_lib)
    get_target_property(_type ${_sim} TYPE)
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${_sim} PRIVATE -O3 -g0)
    endif()
  endforeach()
endif()

install(TARGETS bertdrive EXPORT bertdriveTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/bertdrive.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS bertsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT bertdriveTargets NAMESPACE bertdrive:: DESTINATION ${BERTDRIVE_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/bertdriveConfig.cmake.in
  ${CMAKE_BINARY_DIR}/bertdriveConfig.cmake INSTALL_DESTINATION ${BERTDRIVE_CMAKE_DIR})
# The C interface keeps its calls within one major version.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/bertdriveConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/bertdriveConfig.cmake ${CMAKE_BINARY_DIR}/bertdriveConfigVersion.cmake
  DESTINATION ${BERTDRIVE_CMAKE_DIR})

# The pkg-config file is written when installing, so that `cmake --install --prefix` gets
# the prefix it installs into; DESTDIR stays out of it, as packaging wants.
foreach(_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(_pc_${_dir} "${CMAKE_INSTALL_${_dir}}")
  else()
    set(_pc_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
set(_pc_in ${CMAKE_SOURCE_DIR}/cmake/bertdrive.pc.in)
set(_pc_out ${CMAKE_BINARY_DIR}/pkgconfig/bertdrive.pc)
install(CODE "
  set(PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(PC_LIBDIR [[${_pc_LIBDIR}]])
  set(PC_INCLUDEDIR [[${_pc_INCLUDEDIR}]])
  set(PC_VERSION ${PROJECT_VERSION})
  configure_file([[${_pc_in}]] [[${_pc_out}]] @ONLY)
")
install(FILES ${_pc_out} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
