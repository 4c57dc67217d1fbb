# `cpack -G DEB` in the build folder makes a Debian package of what `cmake --install` puts in
# place; its library dependencies come from dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VENDOR Corvanta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Find and restore deleted files on FAT and NTFS volumes")
set(CPACK_PACKAGE_DESCRIPTION
    "Vantrel reads FAT12, FAT16, FAT32 and NTFS volumes from their raw bytes, lists the deleted\n"
    "files that still have an entry on the disk, rates how intact each one is and restores the\n"
    "chosen ones into a folder. It comes as a Qt window (vantrel) and a command-line tool\n"
    "(vantrel-cli).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Corvanta <support@corvanta.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.corvanta.example/vantrel/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
if(VANTREL_BUILD_GUI)
  # The language buttons show the flags of this package; pkexec restarts the window with
  # administrator rights.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "famfamfam-flag-png")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
endif()
include(CPack)
