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
# Written here rather than generated: CPack would read every shared object,
# and the dlopen-ed plug-ins have (and need) no SONAME.
file(WRITE ${CMAKE_BINARY_DIR}/deb-runtime/shlibs
  "librecordtransfer ${PROJECT_VERSION_MAJOR} librecordtransfer (= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb-runtime/shlibs)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# rectool needs the library of the same build; dpkg-shlibdeps reads it here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(rt_exact "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME librecordtransfer)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Captions (transfer --names) find their fonts through fontconfig: Latin and
# Arabic in DejaVu, Chinese, Japanese and Korean in WenQuanYi Zen Hei.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-wqy-zenhei")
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
# The listen command's RTP elements: rtpbin, udpsrc and the depayloaders
# (-good), the parsers h264parse, h265parse, h263parse and mpeg4videoparse
# (-bad). Only listen needs them.
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad")

# Every package carries the licence statement in Debian's copyright format.
foreach(rt_comp RUNTIME DEV TOOLS)
  string(TOLOWER ${rt_comp} rt_comp_lower)
  install(FILES ${CMAKE_SOURCE_DIR}/cmake/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${rt_comp}_PACKAGE_NAME} COMPONENT ${rt_comp_lower})
endforeach()
include(CPack)
