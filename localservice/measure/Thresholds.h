#pragma once

// Every tuned number of the measuring pipeline, in the order of its steps. Each was set
// by measurement: the network's on the validation slice of the training photographs (see
// model/MODEL_CARD.md), the others on generated limb photographs and the benchmarks.

namespace vardeen::measure {

// ---- Photos that cannot be measured --------------------------------------------------

// A photo without colour: wounds, their tissue and lesions are told from skin by colour,
// so a grey photo is refused. A pixel is grey when its channels differ by at most this
// (of 255); a photo is grey when fewer than this share of its pixels are not. Every one of
// the 810 outlined photographs and the samples has at least 39 % of its pixels coloured by
// that measure; grey copies of them, also through JPEG at quality 60, have none.
constexpr int kGreyTolerance = 4;
constexpr double kMinColouredShare = 0.01;

// A photo of at most this many colours is a palette image: its colours were quantised
// and, by the usual converters, dithered, which the steps that place edges at the photo's
// resolution read as texture (a dithered 216-colour copy of a sample measured 9 to 16 %
// larger). It is smoothed by a Gaussian of this sigma (pixels) first, which brought every
// sample's dithered copy, wounds and lesions, within 2 % of the colour photo's area. No
// photograph from a camera comes near so few colours.
constexpr int kPaletteColours = 256;
constexpr double kDitherSigma = 1.2;

// One region that covers more than this share of the photo, or runs along more than this
// share of its edge, is the photo itself (a red frame, a close-up of a red cloth), never a
// wound: the largest of the 1,062 wounds outlined by experts covers 13 % of its photo and
// touches 4 % of its edge; the generated close-ups reach 26 % and 11 %.
constexpr double kMaxWoundShare = 0.6;
constexpr double kMaxWoundEdgeShare = 0.5;

// ---- Finding wounds: the network -------------------------------------------------------

// The side of the square canvas the photo is letterboxed onto for the network. Larger
// canvases see small wounds better and cost more: one pass of the network at 384 already
// takes more than a request's 250 ms of CPU.
constexpr int kNetworkSide = 320;
// A second pass on the mirrored canvas, averaged with the first, would gain 0.03 of mean
// Dice on the validation photos, but doubles the network's cost, which does not fit.
constexpr bool kNetworkMirrorPass = false;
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
constexpr WoundRegionRule kWoundRegions{0.2f, 0.95f, 0.001};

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

// ---- Proposing an outline from clicks --------------------------------------------------

// How the wound under a user's clicks is found again (Outline.h). The network runs on the
// whole photo and once more on a window around the clicks, at the canvas's resolution, so
// a small wound fills many more of its pixels; the two are averaged there. Set on the
// validation tenth of the training photographs with bench_outline, one click per wound.
struct OutlineRule {
    // The window's side, as a multiple of the side of the region the whole-photo pass
    // finds around the clicks, and at least this share of the photo's longer side.
    double windowGrowth;
    double minWindowShare;
    // A window this large a share of the longer side magnifies too little to be worth a pass.
    double maxWindowShare;
    // The weight of the magnified pass where both cover a pixel.
    float windowWeight;
    // A pixel joins the clicked region from this probability on, or from this share of the
    // probability under a click that the network rates lower, but never below the floor:
    // a click says a wound is there even where the network doubts it.
    float probability;
    float clickShare;
    float floor;
    // The outline follows the region's edge within this many pixels.
    double simplify;
};
constexpr OutlineRule kOutlineProposal{4.0, 0.4, 0.75, 0.5f, 0.3f, 0.4f, 0.02f, 1.0};

} // namespace vardeen::measure
