# Installing the station and its Debian package (cpack -G DEB, or scripts/package).
#
# Installed layout under the prefix (/usr in the package):
#   bin/nyra-integrity, bin/nyra-tool
#   share/nyra-integrity/resources/        the resources folder (firmware images)
#   share/applications/nyra-integrity.desktop, share/icons/hicolor/scalable/apps/nyra-integrity.svg
#   lib/udev/rules.d/70-nyra-integrity.rules  the operator's access to units and /dev/i2c-*
#   lib/modules-load.d/nyra-integrity.conf    i2c-dev at boot
#   share/doc/nyra-integrity/{copyright,changelog.gz}
#   share/man/man1/{nyra-integrity,nyra-tool}.1.gz

set(NYRA_USB_VENDOR_ID "2e8a" CACHE STRING
    "USB vendor id (4 hex digits) of the maker's USB-C units, for the udev rules")

set(pkg_dir ${PROJECT_SOURCE_DIR}/packaging/linux)
configure_file(${pkg_dir}/70-nyra-integrity.rules.in
               ${PROJECT_BINARY_DIR}/packaging/70-nyra-integrity.rules @ONLY)
configure_file(${pkg_dir}/changelog ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
# Debian wants the changelog compressed reproducibly (no name, no time stamp in the header).
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/packaging/changelog RESULT_VARIABLE gz)
if(NOT gz EQUAL 0)
  message(FATAL_ERROR "gzip of the package changelog failed")
endif()

# Manual pages, compressed the same way.
foreach(page nyra-integrity.1 nyra-tool.1)
  configure_file(${pkg_dir}/man/${page} ${PROJECT_BINARY_DIR}/packaging/man/${page} @ONLY)
  execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/packaging/man/${page}
                  RESULT_VARIABLE gz)
  if(NOT gz EQUAL 0)
    message(FATAL_ERROR "gzip of the manual page ${page} failed")
  endif()
  install(FILES ${PROJECT_BINARY_DIR}/packaging/man/${page}.gz DESTINATION share/man/man1)
endforeach()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION share/nyra-integrity/resources
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${pkg_dir}/nyra-integrity.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/src/resources/svg/app_icon.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME nyra-integrity.svg)
install(FILES ${PROJECT_BINARY_DIR}/packaging/70-nyra-integrity.rules
        DESTINATION lib/udev/rules.d)
install(FILES ${pkg_dir}/modules-load.conf DESTINATION lib/modules-load.d
        RENAME nyra-integrity.conf)
install(FILES ${pkg_dir}/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION share/doc/nyra-integrity)

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT deb_arch)
  set(deb_arch amd64)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nyra-integrity)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME nyra-integrity_${PROJECT_VERSION}_${deb_arch}.deb)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Nyra Integrity team <integrity@marovane.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bench test station for Nyra display dongles")
# CPack puts the summary first; these lines become the extended description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tests HDMI, Mini DisplayPort and USB-C Nyra units one after another: identity,\n\
firmware, factory data, EDID writes, display modes, and uploads a report of\n\
each run. Includes the operator window (nyra-integrity), the engineers'\n\
command-line tool (nyra-tool), udev rules that let the logged-in operator\n\
reach the units and the monitors' DDC/CI channels, and i2c-dev at boot.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://marovane.com/")
# Libraries the binaries link come from dpkg-shlibdeps (libzip4, libhidapi-hidraw0, the Qt
# libraries, ...), which CPack joins to the list below: a library named here as well would be
# listed twice. So this list holds only what the tool runs or loads at run time: the hardware
# report, Qt's X11 platform plugin and the device manager that applies the udev rules (the
# desktop's folder opener is recommended).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lshw, qt6-qpa-plugins, udev")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pkg_dir}/postinst ${pkg_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
