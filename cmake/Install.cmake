# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts into a prefix, and the Debian package CPack makes of it:
#   bin/shelfwise, bin/shelfwise-cli
#   share/shelfwise/resources/...          found by the programs through ../share/shelfwise/resources
#   share/applications/shelfwise.desktop, share/icons/hicolor/scalable/apps/shelfwise.svg
#   share/doc/shelfwise/copyright, changelog.gz
#   share/man/man1/shelfwise.1.gz, shelfwise-cli.1.gz
include(GNUInstallDirs)

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
if(TARGET shelfwise)
  install(TARGETS shelfwise RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${packaging}/shelfwise.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${packaging}/shelfwise.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
if(TARGET shelfwise-cli)
  install(TARGETS shelfwise-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/shelfwise/resources
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                              WORLD_EXECUTE)

# Debian wants the change history compressed reproducibly (gzip -n, no time stamp).
set(changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND gzip -9nc ${packaging}/changelog > ${changelog_gz}
  DEPENDS ${packaging}/changelog)
add_custom_target(shelfwise_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${packaging}/copyright ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/shelfwise)

# The manual pages, compressed the same way; each program's page only with the program.
set(manual_pages)
foreach(program IN ITEMS shelfwise shelfwise-cli)
  if(TARGET ${program})
    # The page carries the project's version; the plain page is what the tests read.
    set(page ${PROJECT_BINARY_DIR}/packaging/${program}.1)
    configure_file(${packaging}/man/${program}.1 ${page} @ONLY)
    set(page_gz ${page}.gz)
    add_custom_command(OUTPUT ${page_gz}
      COMMAND gzip -9nc ${page} > ${page_gz}
      DEPENDS ${page})
    list(APPEND manual_pages ${page_gz})
  endif()
endforeach()
add_custom_target(shelfwise_manual_pages ALL DEPENDS ${manual_pages})
install(FILES ${manual_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME shelfwise)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Shelfwise developers <shelfwise@shelfwise.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "household manager of public-library loans and reservations")
# CPack puts the summary first; this is the extended description under it.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Shelfwise signs in to a library's online catalogue with every card of a"
  "family, reads loans, reservations and reading history into one workbook per"
  "library, derives next-volume reservation candidates for the series being read"
  "and reserves them, extends loans and cancels reservations. Its window is in"
  "Japanese; shelfwise-cli runs the same work from a scheduler.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://shelfwise.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
