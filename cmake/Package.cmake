# Debian packages, one per install component:
#   librecordtransfer      the library and its codec plug-ins
#   librecordtransfer-dev  headers, recordtransfer.pc, the CMake package
#   rectool                the command-line host
# Made by: cmake --build build --target package   (into build/packages/)
# Install them into a clean Debian 12 with tests/package/deb_in_chroot.sh.
# Run-time dependencies come from dpkg-shlibdeps over every ELF file, the
# dlopen-ed plug-ins included.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME recordtransfer)
set(CPACK_PACKAGE_VENDOR "recordtransfer")
set(CPACK_PACKAGE_CONTACT "recordtransfer maintainers <recordtransfer@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "conference recording into record files and their transfer into MP4")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A shlibs file, so packages built against librecordtransfer depend on it.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# rectool needs the library of the same build; dpkg-shlibdeps reads it here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(rt_exact "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME librecordtransfer)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "The library: records live video and audio streams into record files and transfers a
 recording into one MP4 (H.264 1920x1080 at 15 fps, AAC). Includes the codec
 plug-ins it loads at run time.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME librecordtransfer-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "librecordtransfer ${rt_exact}")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Development files: headers, pkg-config file and CMake package of librecordtransfer.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME rectool)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "librecordtransfer ${rt_exact}")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "rectool, the command-line host of librecordtransfer: records media files as live streams, transfers record files into MP4,
 inspects record files and analyses MP4 files.")
include(CPack)
