# The libraries need no RUNPATH in either tree: every program of the build
# tree links both and finds them through its own. Built as installed, they
# carry none (CMake would otherwise give them the build directory plus a
# trailing empty entry, read by the loader as the current directory).
set_target_properties(ovfoundation orvanebase PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
install(TARGETS ovfoundation orvanebase EXPORT OrvaneBaseTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY Headers/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvanebase)
install(DIRECTORY Resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/orvanebase/Resources)
install(EXPORT OrvaneBaseTargets NAMESPACE OrvaneBase::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/OrvaneBase)
include(CMakePackageConfigHelpers)
configure_package_config_file(cmake/OrvaneBaseConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/OrvaneBaseConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/OrvaneBase)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/OrvaneBaseConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/OrvaneBaseConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/OrvaneBaseConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/OrvaneBase)
configure_file(cmake/orvanebase.pc.in ${CMAKE_CURRENT_BINARY_DIR}/orvanebase.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/orvanebase.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
