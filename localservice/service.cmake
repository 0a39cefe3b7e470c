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
    ${CMAKE_CURRENT_LIST_DIR}/Secrets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServiceDatabase.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServiceLog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServiceReply.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServiceServer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SessionTokens.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TrendChart.cpp)
target_link_libraries(vardeen_service_core PUBLIC vardeen_common vardeen_measure vardeen_httplib vardeen_opencv
                                                  SQLite::SQLite3 PkgConfig::SODIUM)

# Addresses are compared with Unicode's case folding.
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(vardeen_service_core PRIVATE ICU::uc)

add_executable(vardeen-service ${CMAKE_CURRENT_LIST_DIR}/ServiceMain.cpp)
target_link_libraries(vardeen-service PRIVATE vardeen_service_core vardeen_version)

# The wound model lies beside the program in a build tree, as it lies in the package's
# share folder once installed, so every way of starting the service finds it.
set(VARDEEN_WOUND_MODEL ${PROJECT_SOURCE_DIR}/model/wound-segmenter.onnx)
add_custom_command(OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/wound-segmenter.onnx
                   COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VARDEEN_WOUND_MODEL}
                           ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/wound-segmenter.onnx
                   DEPENDS ${VARDEEN_WOUND_MODEL})
add_custom_target(vardeen_wound_model ALL DEPENDS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/wound-segmenter.onnx)
add_dependencies(vardeen-service vardeen_wound_model)
