# Installation layout and the Debian package (CPack DEB) of the desktop
# application and orvane-cli. scripts/package.sh builds the package from the
# `app` preset: build/package/orvane_<version>_<arch>.deb.

include(GNUInstallDirs)

# The application's identity in the desktop, in AppStream and in the package.
set(ORVANE_APP_ID "com.dravik.orvane")
set(ORVANE_VENDOR "DRAVIK")
set(ORVANE_CONTACT "DRAVIK <support@dravik.com>")
set(ORVANE_SUMMARY "Kelpra Suite Installer - Upload sicuro via FTP/FTPS/SFTP")
set(ORVANE_HOMEPAGE "https://www.dravik.com/orvane")

set(_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_icons ${PROJECT_SOURCE_DIR}/ui/assets/icons)

install(TARGETS orvane orvane-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also drops the compiler's notes, as
# Debian's own strip step does.
foreach(_program orvane orvane-cli)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${_program}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endforeach()
install(FILES ${_packaging}/${ORVANE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_packaging}/${ORVANE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The window's own images, the same files the page carries.
foreach(_icon "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" _icon ${_icon})
  list(GET _icon 0 _file)
  list(GET _icon 1 _size)
  install(FILES ${_icons}/${_file} RENAME ${ORVANE_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/ui/assets/logo.svg RENAME ${ORVANE_APP_ID}.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# Manual pages (with this version in their header) and the changelog,
# compressed as Debian wants them: gzip -9, no name and no time stamp inside,
# so the same sources give the same bytes.
set(_docs ${CMAKE_CURRENT_BINARY_DIR}/packaging)
foreach(_page orvane.1 orvane-cli.1)
  configure_file(${_packaging}/${_page} ${_docs}/${_page} @ONLY)
endforeach()
configure_file(${_packaging}/changelog ${_docs}/changelog COPYONLY)
set(_compressed)
foreach(_doc orvane.1 orvane-cli.1 changelog)
  add_custom_command(
    OUTPUT ${_docs}/${_doc}.gz
    COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${_docs}/${_doc} ${_docs}/${_doc}.gz
    DEPENDS ${_docs}/${_doc}
    VERBATIM)
  list(APPEND _compressed ${_docs}/${_doc}.gz)
endforeach()
add_custom_target(orvane_package_docs ALL DEPENDS ${_compressed})
install(FILES ${_docs}/orvane.1.gz ${_docs}/orvane-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_docs}/changelog.gz ${_packaging}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${ORVANE_VENDOR})
set(CPACK_PACKAGE_CONTACT ${ORVANE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${ORVANE_SUMMARY})
set(CPACK_PACKAGE_DESCRIPTION
    "Orvane installs a Kelpra Suite product onto a customer's web server: a
four-step wizard takes the server's connection data, the product and the local
folder, then uploads every file over FTP, explicit FTPS or SFTP, checks each
file's size on the server and shows the progress file by file. Connection
profiles are kept in an encrypted file.

orvane-cli runs the same commands from scripts and CI.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${ORVANE_HOMEPAGE})
# Depends comes from dpkg-shlibdeps over the binaries, never by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The Help menu opens the help page through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
