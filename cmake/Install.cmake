# Desktop integration: what `cmake --install` puts beside the binary (app/ installs that), and
# the Debian package that `make package` builds from the same rules.
include(GNUInstallDirs)

set(VIZOR_DATA ${PROJECT_SOURCE_DIR}/data)
set(VIZOR_ICON_SIZES 16 22 24 32 48 64 128 256)
# The AppStream component id (data/*.metainfo.xml says why this one), which also names the
# desktop entry and the icon: a software centre matches the three by it.
set(VIZOR_APP_ID io.github.vizor.vizor)

install(FILES ${VIZOR_DATA}/${VIZOR_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VIZOR_DATA}/${VIZOR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size IN LISTS VIZOR_ICON_SIZES)
  install(FILES ${VIZOR_DATA}/icons/hicolor/${size}x${size}/apps/${VIZOR_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${VIZOR_DATA}/icons/hicolor/scalable/apps/${VIZOR_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Manual pages go out compressed, as Debian keeps them; -n leaves the name and time out of the
# header, so the same page gives the same bytes.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(VIZOR_MAN_PAGE ${CMAKE_CURRENT_BINARY_DIR}/data/vizor.1.gz)
add_custom_command(
  OUTPUT ${VIZOR_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/data
  COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${VIZOR_DATA}/vizor.1 > ${VIZOR_MAN_PAGE}
  DEPENDS ${VIZOR_DATA}/vizor.1
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(vizor_man_page ALL DEPENDS ${VIZOR_MAN_PAGE})
install(FILES ${VIZOR_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# `make package`: a .deb under /usr whose Depends come from dpkg-shlibdeps, run on the binary.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vizor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Vizor developers" CACHE STRING "The package's Maintainer field")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small screen magnifier for the X11 desktop")
# One line of the control file per line here, each under 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Vizor shows the screen around the mouse pointer in a small window that stays"
  "above the others, enlarged 1 to 20 times and redrawn 100 times a second."
  "Its status bar tells the pointer's position and the colour at the middle of"
  "the picture, in decimal RGB and in hex.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
