#pragma once

#include "localservice/measure/Thresholds.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vardeen::measure {

// A wound model that cannot be used: the message names its file and what is wrong.
class WoundModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A model that passed its check gave no probabilities for one photo (NaN, or values
// outside 0..1): that photo cannot be measured.
class WoundModelOutputError : public WoundModelError {
public:
    using WoundModelError::WoundModelError;
};

// The network that finds wounds: an ONNX file trained by the training program, read
// through OpenCV's DNN module. It takes R, G, B in [0, 1] on a square canvas and gives
// the probability of wound for every pixel of it; it is fully convolutional, so the
// canvas side is chosen here, not in the file.
class WoundModel {
public:
    // At most this many instances of the network run at once; a measurement that finds
    // them all busy waits for one. Each instance holds about 60 MB of working memory at a
    // canvas of 320: with one per measuring slot, 200 requests from eight clients grew the
    // service to 681 MB, with four to 390 MB (bench_service_load --memory 8), at the cost
    // of the measurements beyond four waiting for the network.
    static constexpr int kMaxNetworks = 4;

    // Reads the file and its manifest (ModelManifest.h), and runs it once on the reference
    // canvas, so a missing, unreadable, corrupt, damaged or wrongly shaped model, or one
    // without its manifest, stops the caller at start-up, never in a request. A file from
    // outside may crash OpenCV's importer: LocalService checks it in a process of its own
    // first (ModelCheck.h).
    explicit WoundModel(const std::string& path);
    ~WoundModel();
    WoundModel(const WoundModel&) = delete;
    WoundModel& operator=(const WoundModel&) = delete;

    const std::string& path() const { return path_; }
    // How many instances of the network have been made so far.
    int networks() const;

    // The wound probability of every pixel of `bgr` (8-bit, three channels), CV_32F at
    // its size; WoundModelOutputError where the network gives no probabilities for it.
    // Safe to call from several threads at once.
    cv::Mat probabilities(const cv::Mat& bgr) const;

private:
    class Lease;
    std::unique_ptr<cv::dnn::Net> take() const;
    void giveBack(std::unique_ptr<cv::dnn::Net> net) const;

    std::string path_;
    std::vector<uchar> bytes_;
    // A network instance holds its working memory and must not run two passes at once;
    // each measurement borrows one, and they are kept for the next.
    mutable std::mutex mutex_;
    mutable std::condition_variable returned_;
    mutable std::vector<std::unique_ptr<cv::dnn::Net>> idle_;
    mutable int made_ = 0;
};

// Where a photo of `photo` size lands on a `side` x `side` canvas: scaled with its
// proportions kept so that its longer side fills the canvas, and centred.
cv::Rect letterboxBox(const cv::Size& photo, int side);

// The photo on a black `side` x `side` canvas as letterboxBox places it.
cv::Mat letterbox(const cv::Mat& bgr, int side);

// The part of `canvasValues` (side x side, one channel) that covers the photo, resized
// back to the photo's size.
cv::Mat backToPhoto(const cv::Mat& canvasValues, const cv::Size& photo);

// The 0/255 wound mask of a probability map: the pixels at or above the rule's
// probability, less the 8-connected regions whose highest probability stays below its
// peak, and those too small a share of the photo.
cv::Mat woundMask(const cv::Mat& probabilities, const WoundRegionRule& rule = kWoundRegions);

} // namespace vardeen::measure
