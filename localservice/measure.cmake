# Wound measurement: pure OpenCV, no Qt.
