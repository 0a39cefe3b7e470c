# Wound measurement: pure OpenCV, no Qt.
add_library(vardeen_measure STATIC
    ${CMAKE_CURRENT_LIST_DIR}/MeasureImage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WoundMeasure.cpp
    ${CMAKE_CURRENT_LIST_DIR}/WoundSegment.cpp)
target_include_directories(vardeen_measure PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vardeen_measure PUBLIC vardeen_opencv)
