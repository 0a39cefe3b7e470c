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

# The service finds wounds with this network and looks for it in ../share/vardeen beside
# its own folder, so the file keeps that place relative to the programs; its manifest,
# which the service checks it against, lies beside it.
install(FILES ${PROJECT_SOURCE_DIR}/model/wound-segmenter.onnx
              ${PROJECT_SOURCE_DIR}/model/wound-segmenter.onnx.manifest.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vardeen)

# Debian's documentation folder is named after the package, not the project, and holds
# the licences (the model's differs from the programs'), the model's card and the
# changelog, which Debian keeps compressed like the manual pages.
set(VARDEEN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vardeen)
install(FILES ${VARDEEN_PACKAGING_DIR}/copyright ${PROJECT_SOURCE_DIR}/model/MODEL_CARD.md
        DESTINATION ${VARDEEN_DOC_DIR})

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

# The newest entry of the changelog carries the project's version, so the package's
# changelog names the release the package is. The package is Debian's own build of the
# project (a native package, without a Debian revision), so its changelog is changelog.gz.
set(VARDEEN_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog)
configure_file(${VARDEEN_PACKAGING_DIR}/changelog.in ${VARDEEN_CHANGELOG} @ONLY)
add_custom_command(OUTPUT ${VARDEEN_CHANGELOG}.gz
                   COMMAND ${GZIP_PROGRAM} -9nc ${VARDEEN_CHANGELOG} > ${VARDEEN_CHANGELOG}.gz
                   DEPENDS ${VARDEEN_CHANGELOG}
                   VERBATIM)
add_custom_target(vardeen_changelog ALL DEPENDS ${VARDEEN_CHANGELOG}.gz)
install(FILES ${VARDEEN_CHANGELOG}.gz DESTINATION ${VARDEEN_DOC_DIR})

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
# The visit report prints patients' names in the scripts they come in: in its own face,
# the Noto faces of other scripts (Chinese, Japanese and Korean in a package of their
# own) and a symbol face with outlines for emoji. A colour emoji face would not do: the
# PDF writer embeds its bitmap glyphs as empty shapes. dpkg-shlibdeps adds the libraries.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core, fonts-noto-core, fonts-noto-cjk, fonts-symbola")
# One string with its own line breaks: dpkg shows the lines as they are.
set(CPACK_PACKAGE_DESCRIPTION
    "Wound-care staff open a photograph taken beside a ruler, mark 5 cm on the\n\
ruler and read width, length, area and tissue share per wound. Results are\n\
saved inside the annotated image and can be compared over time.\n\
.\n\
The package includes vardeen-service, the local service the client starts\n\
by itself, and vardeen-results, a reader of saved results.")
include(CPack)
