# cmake --install BUILD --prefix P lays out:
#   P/lib/librecordtransfer.so.1.0.0 (SONAME librecordtransfer.so.1) and links
#   P/lib/recordtransfer/*.so            the codec plug-ins
#   P/include/recordtransfer/*.h         the public headers
#   P/bin/rectool
#   P/lib/pkgconfig/recordtransfer.pc
#   P/lib/cmake/recordtransfer/          find_package(recordtransfer)
#   P/share/man/man1/rectool.1, P/share/bash-completion/completions/rectool
#   P/share/doc/PACKAGE/copyright        the licence, one per package
# Components: runtime (library, plug-ins), tools (rectool), dev (the rest).
include(CMakePackageConfigHelpers)

install(TARGETS recordtransfer EXPORT recordtransferTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/recordtransfer
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# The .pc file finds its prefix from its own place, so it stays right when
# the prefix is chosen at install time.
file(RELATIVE_PATH RT_PC_PREFIX_FROM_PCDIR "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" RT_PC_PREFIX_FROM_PCDIR "${RT_PC_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/recordtransfer.pc.in ${CMAKE_BINARY_DIR}/recordtransfer.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/recordtransfer.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

set(rt_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/recordtransfer)
install(EXPORT recordtransferTargets NAMESPACE recordtransfer::
  DESTINATION ${rt_cmake_dir} COMPONENT dev)
set(RT_PLUGIN_DIR ${CMAKE_INSTALL_LIBDIR}/${RT_PLUGIN_SUBDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/recordtransferConfig.cmake.in
  ${CMAKE_BINARY_DIR}/recordtransferConfig.cmake
  INSTALL_DESTINATION ${rt_cmake_dir} PATH_VARS RT_PLUGIN_DIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/recordtransferConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/recordtransferConfig.cmake ${CMAKE_BINARY_DIR}/recordtransferConfigVersion.cmake
  DESTINATION ${rt_cmake_dir} COMPONENT dev)

