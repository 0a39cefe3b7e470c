# Wound measurement: OpenCV, no Qt. The files follow the pipeline's steps.
add_library(vardeen_measure STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Edges.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Measure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ModelManifest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Outline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Photo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SkinLesions.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Tissue.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WoundModel.cpp)
target_include_directories(vardeen_measure PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vardeen_measure PUBLIC vardeen_opencv)
# A model's manifest is JSON, and its checksum SHA-256.
target_link_libraries(vardeen_measure PRIVATE vardeen_common PkgConfig::SODIUM)
