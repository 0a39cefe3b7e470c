#pragma once

// Every tuned number of the measuring pipeline, in the order of its steps. Each was set
// by measurement: the network's on the validation slice of the training photographs (see
// model/MODEL_CARD.md), the others on generated limb photographs and the benchmarks.

namespace vardeen::measure {

// ---- Finding wounds: the network -------------------------------------------------------

// The side of the square canvas the photo is letterboxed onto for the network. Larger
// canvases see small wounds better and cost more; this one scored best on validation
// among those whose cost fits a request.
constexpr int kNetworkSide = 320;
// A second pass on the mirrored canvas, averaged with the first, steadies the edges and
// drops faint one-sided detections; it earned its doubled cost on validation.
constexpr bool kNetworkMirrorPass = true;
// Which pixels of the network's probabilities make wounds.
struct WoundRegionRule {
    // A pixel is wound from this probability on.
    float probability;
    // A region must reach this probability somewhere: a faint blob that only just crosses
    // the threshold is more often a stain, a drop of blood or a shadow than a wound.
    float peak;
    // A region must cover at least this share of the photo: smaller ones are specks of
    // texture or glare far more often than wounds.
    double minShare;
};
constexpr WoundRegionRule kWoundRegions{0.35f, 0.95f, 0.001};

// A photo this narrow on its shorter side shows no wound the network could tell from its
// surroundings; it gives no wound at all.
constexpr int kSmallestPhotoSide = 16;

// ---- Placing edges at full resolution --------------------------------------------------

// The network's edge lies within a few pixels of its canvas of the wound's, outward as
// often as inward; each edge is placed again in a band this many canvas pixels wide on
// either side of it. Narrower bands left edges outside the wound on generated
// validation scenes (area error p95 on plain ones: 19 % at 1.5, 5 % at 3.0).
constexpr double kEdgeBandCanvasPixels = 3.0;

// ---- Finding skin lesions: colour against the skin around them -------------------------

// Detection runs on a copy whose longer side is at most this; only the outline is then
// refined at full resolution, which keeps large photos fast without losing edge accuracy.
constexpr int kWorkSide = 640;
// GrabCut only settles which blended pixels belong to a region; these bound its cost.
constexpr int kGrabCutSide = 256;
constexpr int kGrabCutRounds = 1;
// Skin under clinic light, its cast undone, is no more saturated than this (Lab chroma).
constexpr double kSkinChroma = 35.0;
// The share of a region's surroundings that must be limb for it to count as on the limb.
constexpr double kOnLimbShare = 0.5;
// How far a pixel must stand out from the skin around it (Lab distance) at least, and
// at most, for the threshold that the skin's own spread sets.
constexpr float kLesionContrastFloor = 12.0f;
constexpr float kLesionContrastCeiling = 26.0f;

// Undoing the light's cast. Skin hues under neutral light, in degrees of the Lab a-b
// plane, and the chroma skin takes from pale to dark tones.
constexpr double kSkinHue = 52.0;
constexpr double kSkinHueLow = 40.0;
constexpr double kSkinHueHigh = 62.0;
constexpr double kSkinChromaLow = 12.0;
constexpr double kSkinChromaHigh = 25.0;
// Granulation is far more saturated than skin under any clinic light; a dominant colour
// this saturated is a large wound, whose hue says nothing about the light.
constexpr double kMaxSkinChroma = 40.0;
// Gains beyond these are no clinic light but something that is not skin.
constexpr double kMinGain = 0.6;
constexpr double kMaxGain = 1.6;

// ---- Measuring each region -------------------------------------------------------------

// Regions smaller than this are specks of texture, not wounds worth a report line.
constexpr double kMinAreaCm2 = 0.05;

} // namespace vardeen::measure
