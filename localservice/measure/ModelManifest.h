#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace vardeen::measure {

// What the training program recorded of a wound model it exported, read from
// `<model file>.manifest.json` beside it (training/model_manifest.py writes it): the
// file's checksum, the canvas side it is run at, and its output on the reference canvas.
// A model that differs from its manifest is damaged or not the one that was trained.
struct ModelManifest {
    // SHA-256 of the model file, 64 lower-case hexadecimal digits.
    std::string sha256;
    int side = 0;
    // The mean probability of each cell of a kReferenceGrid x kReferenceGrid grid over
    // the network's output on referenceCanvas(side), row by row from the top left.
    std::vector<double> reference;
};

// The grid the reference output is summarised on: cell means are the same in Python and
// C++ to far below any tolerance, where single pixels may differ in the last bits.
constexpr int kReferenceGrid = 8;
// How far a cell's mean may lie from the manifest's. OpenCV 4.6 gives the same output in
// Python and in the service; a damaged network is off by tenths.
constexpr double kReferenceTolerance = 1e-3;

// Where the manifest of the model at `modelPath` lies.
std::string manifestPath(const std::string& modelPath);

// Reads the manifest of the model at `modelPath`; a WoundModelError naming the manifest
// where it is missing, unreadable or malformed.
ModelManifest readModelManifest(const std::string& modelPath);

// SHA-256 of `bytes` in lower-case hexadecimal.
std::string sha256Hex(const std::vector<uchar>& bytes);

// The reference canvas, side x side, 8-bit blue-green-red: a dark red, grainy wound on
// textured skin, made from integers alone exactly as training/model_manifest.py makes it,
// so a sound network gives both high and low probabilities on it.
cv::Mat referenceCanvas(int side);

// The means of `probabilities` (side x side, CV_32F) over the reference grid's cells.
std::vector<double> referenceCells(const cv::Mat& probabilities);

} // namespace vardeen::measure
