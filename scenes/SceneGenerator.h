#pragma once

#include "localservice/measure/Measure.h"

#include <opencv2/core.hpp>

#include <random>
#include <vector>

namespace vardeen::scenes {

// One wound (or lesion) to paint: an ellipse, or a blob whose radius wobbles around it.
struct WoundShape {
    cv::Point2d centre;     // pixels
    double lengthPx = 0.0;  // full long axis
    double widthPx = 0.0;   // full short axis
    double angleDeg = 0.0;  // of the long axis, clockwise from the x axis
    bool irregular = false; // a blob rather than an ellipse
    bool necrotic = false;  // dark eschar instead of red granulation
    double slough = 0.0;    // 0..1: how much of the bed is covered by yellow patches
};

// Ground truth of one painted wound, from its exact (continuous) outline.
struct TrueWound {
    double areaCm2 = 0.0;
    double lengthCm = 0.0;
    double widthCm = 0.0;
    cv::Point2d centroid;
    std::vector<cv::Point2d> outline;
};

enum class Backdrop { Tiles, Wood, Sheet, Drape };

// Conditions of clinical photographs that the plain scenes lack, as flags that combine.
// A scene with none of them is painted exactly as before they existed.
enum Condition : unsigned {
    // The foot or leg fills most of the frame, no ruler, wounds of 1 % to 30 % of the frame.
    CloseUp = 1u << 0,
    // A blue or green surgical drape with folds behind the limb.
    Drape = 1u << 1,
    // A centred crop of the photo padded with black to the original size.
    BlackPadding = 1u << 2,
    // Clinic light: a yellowish or bluish cast and uneven brightness.
    ColourCast = 1u << 3,
    // Flash glare on the skin and wet specular highlights on the wound bed.
    Glare = 1u << 4,
    // Granulation, slough and eschar in one bed, a pale macerated rim and a callus ring.
    MixedTissue = 1u << 5,
    // Blood spots and a piece of gauze beside the wound.
    Surroundings = 1u << 6,
    // Skin from very dark to very pale, dry and scaly.
    DrySkin = 1u << 7,
    // A foot seen from above with toes and the shadows between them.
    Toes = 1u << 8,
};

struct SceneOptions {
    cv::Size size{1600, 1200};
    measure::Category category = measure::Category::Wound;
    // Zero picks a random scale suited to the image size.
    double pixelsPer5cm = 0.0;
    // Used as given when not empty; otherwise `randomWounds` wounds are placed at random.
    std::vector<WoundShape> wounds;
    int randomWounds = 1;
    // Skin lightness (Lab L, 30..85); zero picks one at random.
    double skinLightness = 0.0;
    // Condition flags; 0 paints the plain scenes.
    unsigned conditions = 0;
};

struct Scene {
    cv::Mat image; // blue-green-red
    cv::Mat truth; // 0/255 mask of the wounds' exact outlines
    double pixelsPer5cm = 0.0;
    std::vector<TrueWound> wounds;
    cv::RotatedRect ruler; // pixels of `image`; empty where the photo has no ruler
    Backdrop backdrop = Backdrop::Tiles;
};

// Paints photo-like scenes of a limb on a floor or sheet, with a ruler beside it and
// wounds of known size, for the sample images, the accuracy benchmark and the tests.
class SceneGenerator {
public:
    explicit SceneGenerator(unsigned seed);

    Scene make(const SceneOptions& options);

private:
    double uniform(double lo, double hi);
    cv::Mat noiseField(cv::Size size, int cells, double amplitude);
    cv::Mat backdrop(cv::Size size, Backdrop kind);
    cv::Mat limbMask(cv::Size size);
    std::vector<cv::Point2d> outlineOf(const WoundShape& shape);
    void paintSkin(cv::Mat& image, const cv::Mat& limb, const cv::Vec3f& skinLab);
    void paintWound(cv::Mat& image, const WoundShape& shape,
                    const std::vector<cv::Point2d>& outline, const cv::Vec3f& skinLab,
                    measure::Category category, double pixelsPerCm);
    void placeRuler(Scene& scene, cv::Mat& image, const cv::Mat& keepClear, double pixelsPerCm);
    std::vector<WoundShape> randomWounds(const SceneOptions& options, const cv::Mat& limb,
                                         double pixelsPerCm);

    // The clinical conditions, in SceneGeneratorConditions.cpp.
    cv::Mat drapeBackdrop(cv::Size size);
    cv::Mat closeUpLimb(cv::Size size, bool toes, cv::Mat& toeShadow);
    void paintShadows(cv::Mat& image, const cv::Mat& shadow);
    void paintDrySkin(cv::Mat& image, const cv::Mat& limb, const cv::Vec3f& skinLab);
    void paintPeriwound(cv::Mat& image, const std::vector<cv::Point2d>& outline,
                        const cv::Vec3f& skinLab, double pixelsPerCm);
    void paintMixedBed(cv::Mat& image, const WoundShape& shape,
                       const std::vector<cv::Point2d>& outline);
    void paintSurroundings(cv::Mat& image, const cv::Mat& limb, const cv::Mat& keepClear,
                           double pixelsPerCm);
    void paintGlare(cv::Mat& image, const cv::Mat& limb, const cv::Mat& truth);
    void castLight(cv::Mat& image);
    void padBlack(Scene& scene, cv::Mat& image);
    std::vector<WoundShape> closeUpWounds(const SceneOptions& options, const cv::Mat& limb);

    std::mt19937 rng_;
};

} // namespace vardeen::scenes
