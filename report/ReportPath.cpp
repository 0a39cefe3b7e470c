/*
 * Derives the path by text operations alone, keeping the folder part and never touching the disk.
 */
#include "report/ReportPath.h"

namespace vardeen {

std::string reportFilePath(const std::string& resultPath) {
    const std::string::size_type slash = resultPath.find_last_of("/\\");
    const std::string::size_type nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string::size_type dot = resultPath.rfind('.');
    // A dot in a folder or leading the name starts no ending: "v1.2/photo" stays whole.
    std::string stem =
        dot == std::string::npos || dot <= nameStart ? resultPath : resultPath.substr(0, dot);
    const std::string detect = "_detect";
    // Strictly longer, so "_detect.jpg" keeps its stem.
    if (stem.size() - nameStart > detect.size() &&
        stem.compare(stem.size() - detect.size(), detect.size(), detect) == 0) {
        stem.resize(stem.size() - detect.size());
    }
    return stem + "_report.pdf";
}

} // namespace vardeen
