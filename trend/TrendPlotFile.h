#pragma once

#include "service/Outcome.h"

#include <QString>

#include <opencv2/core.hpp>

#include <random>
#include <string>

namespace vardeen {

// A fresh plot file name: seven characters drawn uniformly from a-z and 0-9, then
// "_trend.jpg".
std::string randomPlotName(std::mt19937& generator);

// The same from the window's own generator, seeded once from std::random_device.
std::string randomPlotName();

// Writes a red-green-blue(-alpha) plot as a quality-95 JPEG in its true colours, alpha
// dropped; by temporary file and rename, so a failure leaves any existing file untouched.
Outcome<bool> writePlotJpeg(const QString& path, const cv::Mat& rgbPlot);

} // namespace vardeen
