/*
 * Makes random file names for trend plots and writes a plot to disk as a JPEG. The two jobs are
 * independent: no name is checked against existing files, and writing replaces what is at the
 * path. The picture is encoded completely in memory first, so an unusable plot or a failed
 * encoding ends before the disk is touched.
 */
#include "trend/TrendPlotFile.h"

#include "service/DurableFile.h"

#include <QFile>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <string_view>
#include <vector>

namespace vardeen {

std::string randomPlotName(std::mt19937& generator) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // sizeof counts the closing zero byte: 37 for 36 characters, so the last valid index is 35,
    // and both ends of the distribution are inclusive.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof(kAlphabet)) - 2);
    std::string name;
    for (int i = 0; i < 7; ++i) {
        name += kAlphabet[pick(generator)];
    }
    return name + "_trend.jpg";
}

std::string randomPlotName() {
    static std::mt19937 generator{std::random_device{}()};
    return randomPlotName(generator);
}

Outcome<bool> writePlotJpeg(const QString& path, const cv::Mat& rgbPlot) {
    if (rgbPlot.empty() || rgbPlot.depth() != CV_8U) {
        return Outcome<bool>::failure("There is no plot to save.");
    }
    std::vector<uchar> jpeg;
    try {
        // The encoder takes blue-green-red; the plot is held in red-green-blue.
        cv::Mat bgr;
        switch (rgbPlot.channels()) {
        case 1:
            // Grey has no channel order to change, so this only shares the plot's pixels without
            // copying them.
            bgr = rgbPlot;
            break;
        case 3:
            cv::cvtColor(rgbPlot, bgr, cv::COLOR_RGB2BGR);
            break;
        case 4:
            cv::cvtColor(rgbPlot, bgr, cv::COLOR_RGBA2BGR);
            break;
        default:
            return Outcome<bool>::failure("The plot has an unknown colour layout.");
        }
        if (!cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95})) {
            return Outcome<bool>::failure("The plot could not be encoded as JPEG.");
        }
    } catch (const cv::Exception& e) {
        return Outcome<bool>::failure(std::string("The plot could not be encoded as JPEG: ") +
                                      e.what());
    }

    // The view points into jpeg, which must stay alive and unchanged until this call returns.
    return replaceFileDurably(
        QFile::encodeName(path).toStdString(),
        {std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size())});
}

} // namespace vardeen
