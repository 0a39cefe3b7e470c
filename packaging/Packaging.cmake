# Install rules and the Debian package. Programs are named by target, so whatever
# libraries a program links, the rules stay the same.
include(GNUInstallDirs)

set(VARDEEN_APP_ID example.orvanta.Vardeen)
set(VARDEEN_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

install(TARGETS vardeen vardeen-service vardeen-results RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The applications menu finds the entry by its file name and the icon by its theme name.
install(FILES ${VARDEEN_PACKAGING_DIR}/${VARDEEN_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VARDEEN_PACKAGING_DIR}/${VARDEEN_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/resources/logo_icon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME vardeen.png)

# Manual pages go out compressed, as Debian keeps them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(VARDEEN_MAN_PAGES vardeen.1 vardeen-service.1 vardeen-results.1)
set(VARDEEN_MAN_OUTPUTS)
foreach(page ${VARDEEN_MAN_PAGES})
    set(output ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${output}
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
                       COMMAND ${GZIP_PROGRAM} -9nc ${VARDEEN_PACKAGING_DIR}/man/${page} > ${output}
                       DEPENDS ${VARDEEN_PACKAGING_DIR}/man/${page}
                       VERBATIM)
    list(APPEND VARDEEN_MAN_OUTPUTS ${output})
endforeach()
add_custom_target(vardeen_man_pages ALL DEPENDS ${VARDEEN_MAN_OUTPUTS})
install(FILES ${VARDEEN_MAN_OUTPUTS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vardeen)
set(CPACK_PACKAGE_VENDOR Orvanta)
set(CPACK_PACKAGE_CONTACT "Orvanta <contact@orvanta.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "measure wounds and skin lesions in photographs")
set(CPACK_PACKAGE_HOMEPAGE_URL https://www.orvanta.example)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# One string with its own line breaks: dpkg shows the lines as they are.
set(CPACK_PACKAGE_DESCRIPTION
    "Wound-care staff open a photograph taken beside a ruler, mark 5 cm on the\n\
ruler and read width, length, area and tissue share per wound. Results are\n\
saved inside the annotated image and can be compared over time.\n\
.\n\
The package includes vardeen-service, the local service the client starts\n\
by itself, and vardeen-results, a reader of saved results.")
include(CPack)
