#pragma once

#include <opencv2/core.hpp>

#include <vector>

// The measuring pipeline of the analysis: finding wounds (by the network, WoundModel.h)
// or skin lesions (by colour, SkinLesions.h), placing their edges at full resolution
// (Edges.h), then measuring each region with the ruler's scale and its tissue
// (Tissue.h). Its tuned numbers are in Thresholds.h.
namespace vardeen::measure {

class WoundModel;

enum class Category { Wound, Skin };

struct Wound {
    int number = 0;
    double widthCm = 0.0;
    double lengthCm = 0.0;
    double areaCm2 = 0.0;
    // Share of yellow slough inside the wound, in percent; wounds only.
    double sloughPercent = 0.0;
    // Centre from the region's moments, in pixels of the measured image.
    cv::Point2d centroid;
    std::vector<cv::Point> contour;
    cv::RotatedRect box;
};

struct Measurement {
    std::vector<Wound> wounds;
    // The measured image (blue-green-red) with each outline, its number and its length
    // and width lines drawn on it.
    cv::Mat annotated;
};

// The steps after the network that turn its probabilities into wounds; the service takes
// them all. The benchmarks switch each off to show what it earns.
struct WoundSteps {
    // Only the regions of the threshold that are confident somewhere and large enough
    // (kWoundRegions) are kept; without it, every region of the threshold is.
    bool regionRule = true;
    // Each region's edge is placed again at full resolution (and the tissue it encloses
    // joins it).
    bool edges = true;
};

// The 0/255 wound mask of `bgr` (8-bit, three channels) from the network's `probabilities`
// at its size, through `steps`.
cv::Mat woundsFromProbabilities(const cv::Mat& bgr, const cv::Mat& probabilities,
                                const WoundSteps& steps = {});

// The 0/255 mask of wound (or lesion) pixels that measure() would measure, at the
// image's size. Wounds are found by `model`; skin lesions do not need it.
cv::Mat segment(const cv::Mat& bgr, Category category, const WoundModel& model);

// Finds and measures every wound; `pixelsPer5cm` is the ruler calibration length in
// pixels of `bgr`.
Measurement measure(const cv::Mat& bgr, double pixelsPer5cm, Category category,
                    const WoundModel& model);

// Measures the region inside a hand-drawn outline (pixels of `bgr`) as one wound.
Measurement measureOutline(const cv::Mat& bgr, double pixelsPer5cm, Category category,
                           const std::vector<cv::Point2d>& outline);

// Sets a process up for measuring, once at its start. Measurements run side by side,
// one per core, so OpenCV's own worker threads would only compete with them; and a
// measurement's working images are taken from the heap again rather than from fresh
// mappings of memory, whose page faults cost about a fifth of a measurement; two heap
// arenas serve all threads, so that free memory is not kept once per thread.
void setUpMeasuringProcess();

} // namespace vardeen::measure
