/*
 * Turns a photo into a map of wound probabilities, and such a map into a mask. Construction checks
 * the model bytes against the manifest, then tries one network on a reference canvas; that network
 * becomes the first in an idle pool. A measurement letterboxes its photo, borrows a network
 * through a Lease, checks the values and scales them back, and woundMask, called separately, picks
 * the regions. The pool and its count are shared between threads under one mutex, while the model
 * bytes stay unchanged after construction, so more networks can be built from them without the
 * lock.
 */
#include "localservice/measure/WoundModel.h"

#include "localservice/measure/ModelManifest.h"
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
    // The extra parentheses around the first iterator keep this line from being parsed as a
    // function declaration.
    std::vector<uchar> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    if (in.bad())
        throw WoundModelError("cannot read the wound model " + path);
    if (bytes.empty())
        throw WoundModelError("the wound model " + path + " is empty");
    return bytes;
}

// Builds from the bytes in memory, so each pooled network comes from the content that was hashed,
// even if the file on disk is replaced later.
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

// The network's input for a blue-green-red canvas: R, G, B in [0, 1]. One canvas a pass:
// OpenCV's importer fixes the batch at the single image the file was exported with, and a
// larger batch gives wrong values rather than an error.
cv::Mat inputOf(const cv::Mat& canvas) {
    return cv::dnn::blobFromImage(canvas, 1.0 / 255.0, cv::Size(), cv::Scalar(),
                                  /*swapRB=*/true, /*crop=*/false, CV_32F);
}

// One pass over a canvas of a model that passed its check: its probabilities, side x side.
cv::Mat run(cv::dnn::Net& net, const cv::Mat& canvas) {
    net.setInput(inputOf(canvas));
    const cv::Mat out = net.forward();
    // The inner Mat only points into the network's output, which a later pass may overwrite; the
    // clone lets the result outlive the lease and the mirrored pass.
    return cv::Mat(canvas.rows, canvas.cols, CV_32F, const_cast<float*>(out.ptr<float>(0, 0)))
        .clone();
}

// Whether every value is a probability; NaN is not.
bool areProbabilities(const cv::Mat& values) {
    return std::all_of(values.begin<float>(), values.end<float>(),
                       [](float v) { return v >= 0.0f && v <= 1.0f; });
}

std::string number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

} // namespace

// Ties a borrowed network to a scope, so it returns to the pool even when a pass throws. Otherwise
// the lost network would still count towards kMaxNetworks, and after enough losses take() would
// wait forever.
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
    const ModelManifest manifest = readModelManifest(path);
    // Compared before the importer parses anything, so a damaged file is reported as such and not
    // as an import error.
    if (sha256Hex(bytes_) != manifest.sha256)
        throw WoundModelError("the wound model " + path + " is not the file its manifest " +
                              manifestPath(path) +
                              " describes: its SHA-256 differs, so it is damaged or another file");
    const int side = kNetworkSide;
    if (manifest.side != side)
        throw WoundModelError("the wound model " + path + " is made for a canvas of " +
                              std::to_string(manifest.side) + " pixels, by its manifest, where " +
                              "this service runs it at " + std::to_string(side));
    std::unique_ptr<cv::dnn::Net> net;
    cv::Mat out;
    // A file from outside can make OpenCV's importer throw more than its own exceptions.
    try {
        net = networkFrom(bytes_);
        net->setInput(inputOf(referenceCanvas(side)));
        out = net->forward();
    } catch (const cv::Exception& error) {
        throw WoundModelError("the wound model " + path + " cannot be used: " + error.err);
    } catch (const std::exception& error) {
        throw WoundModelError("the wound model " + path + " cannot be used: " + error.what());
    }
    // The shape must be settled first: the Mat header below trusts that side x side floats lie
    // behind the pointer.
    if (out.dims != 4 || out.size[0] != 1 || out.size[1] != 1 || out.size[2] != side ||
        out.size[3] != side || out.depth() != CV_32F)
        throw WoundModelError("the wound model " + path + " gives an output of " + shapeText(out) +
                              " where 1 x 1 x " + std::to_string(side) + " x " +
                              std::to_string(side) + " probabilities were expected");
    const cv::Mat p(side, side, CV_32F, out.ptr<float>(0, 0));
    if (!areProbabilities(p))
        throw WoundModelError("the wound model " + path +
                              " gives values outside 0..1 or not a number, not probabilities");
    // Runs after the probability check because a NaN difference is not greater than the tolerance
    // and would slip through the comparison below.
    const std::vector<double> cells = referenceCells(p);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (std::abs(cells[i] - manifest.reference[i]) > kReferenceTolerance)
            throw WoundModelError("the wound model " + path +
                                  " gives another output on the reference canvas " +
                                  "than its manifest records (cell " + std::to_string(i) + ": " +
                                  number(cells[i]) + " where " + number(manifest.reference[i]) +
                                  " was recorded), so it is damaged or not run as it was trained");
    }
    // No lock is needed for the count, as no other thread can hold this object yet. The checked
    // network goes into the pool, so the first measurement does not build another.
    made_ = 1;
    giveBack(std::move(net));
}

WoundModel::~WoundModel() = default;

int WoundModel::networks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_;
}

std::unique_ptr<cv::dnn::Net> WoundModel::take() const {
    std::unique_lock<std::mutex> lock(mutex_);
    // made_ counts networks idle, lent and under construction, so a caller goes on either with an
    // idle one or with room to build.
    returned_.wait(lock, [this] { return !idle_.empty() || made_ < kMaxNetworks; });
    if (!idle_.empty()) {
        auto net = std::move(idle_.back());
        idle_.pop_back();
        return net;
    }
    // The place is claimed before the lock is released. With three made and none idle, one of two
    // callers raises the count to 4 and builds; the other waits instead of making a fifth.
    // Building happens unlocked so that others can still borrow and return.
    ++made_;
    lock.unlock();
    try {
        return networkFrom(bytes_);
    } catch (...) {
        // A failed build gives its place back and wakes one waiter, which could otherwise sleep on
        // although there is room again.
        lock.lock();
        --made_;
        returned_.notify_one();
        throw;
    }
}

void WoundModel::giveBack(std::unique_ptr<cv::dnn::Net> net) const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(std::move(net));
    }
    // One network serves one waiter, so one is woken, and after the lock is released so that it
    // need not block on the mutex at once.
    returned_.notify_one();
}

cv::Mat WoundModel::probabilities(const cv::Mat& bgr) const {
    const cv::Mat canvas = letterbox(bgr, kNetworkSide);
    Lease lease(*this);
    cv::Mat p = run(lease.net(), canvas);
    if (kNetworkMirrorPass) {
        cv::Mat mirrored, back;
        cv::flip(canvas, mirrored, 1);
        // The second flip brings the mirrored result back into register with p before the two are
        // averaged pixel by pixel.
        cv::flip(run(lease.net(), mirrored), back, 1);
        p = 0.5f * (p + back);
    }
    // A network that passed its check can still give NaN or worse on some photo; what it
    // gives then is no measurement.
    if (!areProbabilities(p))
        throw WoundModelOutputError("the wound model " + path_ +
                                    " gave values that are not probabilities for this photo");
    return backToPhoto(p, bgr.size());
}

// A 4000 x 3000 photo on a side of 320 gets k = 0.08 and a 320 x 240 box at (0, 40). The lower
// clamp matters for thin strips: 4000 x 5 would round to a height of 0, which cannot be resized
// to. The photo must not be empty, since its longer side is the divisor.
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
    // canvas(box) is a view that already has the target size and type, so resize writes into the
    // canvas itself and the border stays black.
    cv::resize(bgr, canvas(box), box.size(), 0, 0, interpolation);
    return canvas;
}

cv::Mat backToPhoto(const cv::Mat& canvasValues, const cv::Size& photo) {
    // The box is computed again from the photo's size, so it matches the one letterbox used and
    // the black border is cut away before scaling.
    const cv::Rect box = letterboxBox(photo, canvasValues.rows);
    cv::Mat out;
    cv::resize(canvasValues(box), out, photo, 0, 0, cv::INTER_LINEAR);
    return out;
}

cv::Mat woundMask(const cv::Mat& probabilities, const WoundRegionRule& rule) {
    const cv::Mat mask = probabilities >= rule.probability;
    cv::Mat labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8, CV_32S);
    // One entry per label, with label 0 for the background.
    std::vector<float> peak(static_cast<std::size_t>(n), 0.0f);
    for (int y = 0; y < labels.rows; ++y) {
        const auto* l = labels.ptr<int>(y);
        const auto* p = probabilities.ptr<float>(y);
        for (int x = 0; x < labels.cols; ++x) {
            auto& top = peak[static_cast<std::size_t>(l[x])];
            top = std::max(top, p[x]);
        }
    }
    // For a 4000 x 3000 photo and a share of 0.001 this is 12,000 pixels.
    const double smallest = rule.minShare * static_cast<double>(mask.total());
    std::vector<uchar> keep(static_cast<std::size_t>(n), 0);
    // Starts at 1 so that the background is never kept. With the default rule, a region peaking at
    // 0.9 is dropped however large it is.
    for (int i = 1; i < n; ++i)
        keep[static_cast<std::size_t>(i)] = peak[static_cast<std::size_t>(i)] >= rule.peak &&
                                            stats.at<int>(i, cv::CC_STAT_AREA) >= smallest;
    return keptRegions(labels, keep);
}

} // namespace vardeen::measure
