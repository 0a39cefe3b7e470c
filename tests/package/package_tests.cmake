# The menu entry, the metainfo and the Debian package, checked with the tools that
# desktops and software centres use.
find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(APPSTREAMCLI appstreamcli)
if(NOT DESKTOP_FILE_VALIDATE OR NOT APPSTREAMCLI)
    message(WARNING "desktop-file-validate or appstreamcli is missing; run scripts/install-deps")
endif()

add_test(NAME test_desktop_entry
         COMMAND ${DESKTOP_FILE_VALIDATE} ${VARDEEN_PACKAGING_DIR}/${VARDEEN_APP_ID}.desktop)
add_test(NAME test_metainfo
         COMMAND ${APPSTREAMCLI} validate --no-net --no-color
                 ${VARDEEN_PACKAGING_DIR}/${VARDEEN_APP_ID}.metainfo.xml)
# Warnings are failures too: a software centre may drop an entry that has them.
set_tests_properties(test_desktop_entry test_metainfo
                     PROPERTIES FAIL_REGULAR_EXPRESSION "error|warning|^E:|^W:")

add_test(NAME test_package
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/test_package.sh ${PROJECT_BINARY_DIR}
                 ${PROJECT_VERSION} ${VARDEEN_APP_ID})
set_tests_properties(test_package PROPERTIES TIMEOUT 600)
