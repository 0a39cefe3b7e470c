# vardeen-service: the local identity and analysis service. The server lives in
# vardeen_service_core so that tests can run it in-process; the program is a thin main.
add_library(vardeen_service_core STATIC
    ${CMAKE_CURRENT_LIST_DIR}/AnalysisApi.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AnalysisRequest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CrossSite.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DoctorList.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IdentityApi.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ImageBounds.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LocalService.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MeasureApi.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MeasureGate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModelCheck.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Secrets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServiceDatabase.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServiceLog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServiceReply.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServiceServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SessionTokens.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TrendChart.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UsableCores.cpp)
target_link_libraries(vardeen_service_core PUBLIC vardeen_common vardeen_measure vardeen_httplib vardeen_opencv
                                                  SQLite::SQLite3 PkgConfig::SODIUM)
# Images from requests are sized as their decoder reads them before they are decoded.
target_link_libraries(vardeen_service_core PRIVATE vardeen_imageheader)

# Addresses are compared with Unicode's case folding.
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(vardeen_service_core PRIVATE ICU::uc)

add_executable(vardeen-service ${CMAKE_CURRENT_LIST_DIR}/ServiceMain.cpp)
target_link_libraries(vardeen-service PRIVATE vardeen_service_core vardeen_version)

# The wound model and its manifest lie beside the program in a build tree, as they lie in
# the package's share folder once installed, so every way of starting the service finds them.
set(VARDEEN_WOUND_MODEL_FILES ${PROJECT_SOURCE_DIR}/model/wound-segmenter.onnx
                              ${PROJECT_SOURCE_DIR}/model/wound-segmenter.onnx.manifest.json)
set(VARDEEN_WOUND_MODEL_COPIES)
foreach(file ${VARDEEN_WOUND_MODEL_FILES})
    get_filename_component(name ${file} NAME)
    add_custom_command(OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file}
                               ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}
                       DEPENDS ${file})
    list(APPEND VARDEEN_WOUND_MODEL_COPIES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name})
endforeach()
add_custom_target(vardeen_wound_model ALL DEPENDS ${VARDEEN_WOUND_MODEL_COPIES})
add_dependencies(vardeen-service vardeen_wound_model)
