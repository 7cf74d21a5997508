# The documents every Debian package carries in /usr/share/doc/pelmar: the
# copyright notices of the program and of what it bundles or links from
# static libraries (their own Debian copyright files), and the changelog,
# compressed without a time stamp so that the package builds the same twice.
file(READ ${PROJECT_SOURCE_DIR}/resources/icons/LICENSE PELMAR_ICONS_LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/resources/fonts/LICENSE PELMAR_FONTS_LICENSE)
string(STRIP "${PELMAR_ICONS_LICENSE}" PELMAR_ICONS_LICENSE)
string(STRIP "${PELMAR_FONTS_LICENSE}" PELMAR_FONTS_LICENSE)
set(PELMAR_STATIC_LICENSES "")
set(owners "")
foreach(archive IN ITEMS ${DBUS_ARCHIVE} ${GIF_ARCHIVE} ${CMARK_ARCHIVE} ${CMARK_EXTENSIONS_ARCHIVE}
                         ${LIBDEFLATE_ARCHIVE})
  get_filename_component(real ${archive} REALPATH)
  execute_process(COMMAND dpkg-query -S ${archive} OUTPUT_VARIABLE found ERROR_QUIET)
  if(NOT found)
    execute_process(COMMAND dpkg-query -S ${real} OUTPUT_VARIABLE found ERROR_QUIET)
  endif()
  string(REGEX REPLACE "^([^:,]+).*$" "\\1" owner "${found}")
  get_filename_component(name ${archive} NAME)
  if(NOT owner OR NOT EXISTS /usr/share/doc/${owner}/copyright)
    message(FATAL_ERROR "The copyright notice of ${name} was not found: its Debian package's "
                        "/usr/share/doc/<package>/copyright goes into the DEB")
  endif()
  # cmark-gfm's two archives come from one source with one notice.
  file(READ /usr/share/doc/${owner}/copyright notice)
  string(SHA1 digest "${notice}")
  if(digest IN_LIST owners)
    continue()
  endif()
  list(APPEND owners ${digest})
  string(STRIP "${notice}" notice)
  string(APPEND PELMAR_STATIC_LICENSES "${name} (Debian package ${owner}):\n\n${notice}\n\n")
endforeach()
string(STRIP "${PELMAR_STATIC_LICENSES}" PELMAR_STATIC_LICENSES)
configure_file(${PROJECT_SOURCE_DIR}/resources/linux/copyright.in ${PROJECT_BINARY_DIR}/doc/copyright @ONLY)

string(TIMESTAMP PELMAR_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)  # SOURCE_DATE_EPOCH when set
file(WRITE ${PROJECT_BINARY_DIR}/doc/changelog
  "pelmar (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
  "  * Release ${PROJECT_VERSION}.\n\n"
  " -- ${CPACK_PACKAGE_CONTACT}  ${PELMAR_CHANGELOG_DATE}\n")
execute_process(COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/doc/changelog
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/doc/changelog.gz RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip could not compress the changelog")
endif()
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pelmar)
