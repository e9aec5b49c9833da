# The Debian package (scripts/package.sh): cpack --config <build>/CPackConfig.cmake.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halopoint)
set(CPACK_PACKAGE_VERSION ${HALOPOINT_VERSION})
set(CPACK_PACKAGE_VENDOR "Halopoint")
set(CPACK_PACKAGE_CONTACT "Halopoint developers <maintainers@halopoint.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "highlight the mouse pointer for an audience")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # halopoint_<version>_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://halopoint.app")
# CPack puts the summary first and indents these lines itself; an empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Halopoint is a tray utility for presenters on X11 desktops. Releasing the
middle mouse button lays a light grey veil over every screen with a clear
disc around the pointer, which follows it across screens; the wheel resizes
the disc, and the middle button again or Escape fades the veil out.

The program lives in /opt/halopoint and updates itself from there.")
# Dependencies from the libraries the binaries link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the desktop needs that the program does not link: a compositor for a translucent veil where the
# desktop has none, and a tray host where the desktop shows none (the icon falls back to XEmbed, which a
# stand-alone tray hosts). pkexec asks for rights when an update must replace files as root.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "picom | xcompmgr, trayer | gnome-shell-extension-appindicator, pkexec")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_SOURCE_DIR}/packaging/postrm;${CMAKE_SOURCE_DIR}/packaging/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
