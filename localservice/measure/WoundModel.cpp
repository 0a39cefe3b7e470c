#include "localservice/measure/WoundModel.h"

#include "localservice/measure/Photo.h"
#include "localservice/measure/Thresholds.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vardeen::measure {
namespace {

std::vector<uchar> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw WoundModelError("cannot read the wound model " + path);
    std::vector<uchar> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    if (in.bad())
        throw WoundModelError("cannot read the wound model " + path);
    if (bytes.empty())
        throw WoundModelError("the wound model " + path + " is empty");
    return bytes;
}

std::unique_ptr<cv::dnn::Net> networkFrom(const std::vector<uchar>& bytes) {
    auto net = std::make_unique<cv::dnn::Net>(cv::dnn::readNetFromONNX(bytes));
    net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net->setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    return net;
}

std::string shapeText(const cv::Mat& m) {
    std::ostringstream text;
    for (int i = 0; i < m.dims; ++i)
        text << (i ? " x " : "") << m.size[i];
    return text.str();
}

// One pass over a canvas: its probabilities, side x side. One canvas a pass: OpenCV's
// importer fixes the batch at the single image the file was exported with, and a larger
// batch gives wrong values rather than an error.
cv::Mat run(cv::dnn::Net& net, const cv::Mat& canvas) {
    net.setInput(cv::dnn::blobFromImage(canvas, 1.0 / 255.0, cv::Size(), cv::Scalar(),
                                        /*swapRB=*/true, /*crop=*/false, CV_32F));
    const cv::Mat out = net.forward();
    return cv::Mat(canvas.rows, canvas.cols, CV_32F, const_cast<float*>(out.ptr<float>(0, 0)))
        .clone();
}

} // namespace

class WoundModel::Lease {
public:
    explicit Lease(const WoundModel& model)
        : model_(model)
        , net_(model.take()) {}
    ~Lease() { model_.giveBack(std::move(net_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    cv::dnn::Net& net() { return *net_; }

private:
    const WoundModel& model_;
    std::unique_ptr<cv::dnn::Net> net_;
};

WoundModel::WoundModel(const std::string& path)
    : path_(path)
    , bytes_(readFile(path)) {
    std::unique_ptr<cv::dnn::Net> net;
    cv::Mat out;
    const int side = kNetworkSide;
    try {
        net = networkFrom(bytes_);
        const int shape[] = {1, 3, side, side};
        net->setInput(cv::Mat(4, shape, CV_32F, cv::Scalar(0)));
        out = net->forward();
    } catch (const cv::Exception& error) {
        throw WoundModelError("the wound model " + path + " cannot be used: " + error.err);
    }
    if (out.dims != 4 || out.size[0] != 1 || out.size[1] != 1 || out.size[2] != side ||
        out.size[3] != side || out.depth() != CV_32F)
        throw WoundModelError("the wound model " + path + " gives an output of " + shapeText(out) +
                              " where 1 x 1 x " + std::to_string(side) + " x " +
                              std::to_string(side) + " probabilities were expected");
    double lowest = 0.0, highest = 0.0;
    cv::minMaxLoc(out.reshape(1, 1), &lowest, &highest);
    if (!(lowest >= 0.0 && highest <= 1.0))
        throw WoundModelError("the wound model " + path +
                              " gives values outside 0..1, not probabilities");
    giveBack(std::move(net));
}

WoundModel::~WoundModel() = default;

std::unique_ptr<cv::dnn::Net> WoundModel::take() const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            auto net = std::move(idle_.back());
            idle_.pop_back();
            return net;
        }
    }
    return networkFrom(bytes_);
}

void WoundModel::giveBack(std::unique_ptr<cv::dnn::Net> net) const {
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(net));
}

cv::Mat WoundModel::probabilities(const cv::Mat& bgr) const {
    const cv::Mat canvas = letterbox(bgr, kNetworkSide);
    Lease lease(*this);
    cv::Mat p = run(lease.net(), canvas);
    if (kNetworkMirrorPass) {
        cv::Mat mirrored, back;
        cv::flip(canvas, mirrored, 1);
        cv::flip(run(lease.net(), mirrored), back, 1);
        p = 0.5f * (p + back);
    }
    return backToPhoto(p, bgr.size());
}

cv::Rect letterboxBox(const cv::Size& photo, int side) {
    const double k = static_cast<double>(side) / std::max(photo.width, photo.height);
    const int w = std::clamp(static_cast<int>(std::lround(photo.width * k)), 1, side);
    const int h = std::clamp(static_cast<int>(std::lround(photo.height * k)), 1, side);
    return {(side - w) / 2, (side - h) / 2, w, h};
}

cv::Mat letterbox(const cv::Mat& bgr, int side) {
    const cv::Rect box = letterboxBox(bgr.size(), side);
    cv::Mat canvas(side, side, bgr.type(), cv::Scalar::all(0));
    // Area averaging when shrinking, as the network was trained; bilinear when enlarging.
    const int interpolation = box.width < bgr.cols ? cv::INTER_AREA : cv::INTER_LINEAR;
    cv::resize(bgr, canvas(box), box.size(), 0, 0, interpolation);
    return canvas;
}

cv::Mat backToPhoto(const cv::Mat& canvasValues, const cv::Size& photo) {
    const cv::Rect box = letterboxBox(photo, canvasValues.rows);
    cv::Mat out;
    cv::resize(canvasValues(box), out, photo, 0, 0, cv::INTER_LINEAR);
    return out;
}

cv::Mat woundMask(const cv::Mat& probabilities, const WoundRegionRule& rule) {
    const cv::Mat mask = probabilities >= rule.probability;
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    std::vector<float> peak(static_cast<std::size_t>(n), 0.0f);
    for (int y = 0; y < labels.rows; ++y) {
        const auto* l = labels.ptr<int>(y);
        const auto* p = probabilities.ptr<float>(y);
        for (int x = 0; x < labels.cols; ++x) {
            auto& top = peak[static_cast<std::size_t>(l[x])];
            top = std::max(top, p[x]);
        }
    }
    const double smallest = rule.minShare * static_cast<double>(mask.total());
    std::vector<uchar> keep(static_cast<std::size_t>(n), 0);
    for (int i = 1; i < n; ++i)
        keep[static_cast<std::size_t>(i)] = peak[static_cast<std::size_t>(i)] >= rule.peak &&
                                            stats.at<int>(i, cv::CC_STAT_AREA) >= smallest;
    return keptRegions(labels, keep);
}

} // namespace vardeen::measure
