#pragma once

namespace vardeen {

// Whether a ruler mark gives a scale a wound can be measured at. A mark pressed on the
// wrong spot, or two presses a few pixels apart, makes every area wrong by a factor that
// nothing else on the screen shows.
struct RulerScale {
    enum class Verdict { Plausible, Coarse, Implausible };
    Verdict verdict = Verdict::Plausible;
    // Pixels of the photograph that 5 cm spans, per cm, and the width the photograph's
    // longer side would then have.
    double photoPixelsFor5Cm = 0.0;
    double pixelsPerCm = 0.0;
    double photoSpanCm = 0.0;
};

// Below this many photograph pixels for 5 cm (8 per cm, 1.25 mm a pixel) a wound's edge
// cannot be placed to the millimetre; the coarsest real wound photographs give about
// twice as many.
constexpr double kMinPhotoPixelsFor5Cm = 40.0;
// A photograph whose longer side would span more than this shows no wound close up: the
// mark is wrong. Wound photographs span 10 to 50 cm.
constexpr double kMaxPhotoSpanCm = 150.0;
// Beyond this span measurements are coarse; the user is asked before they are made.
constexpr double kCoarsePhotoSpanCm = 100.0;

// The scale of a mark `displayLength` display pixels long on a photograph shown at
// `resizeFactor` photo pixels per display pixel, whose longer side is `photoLongSide`
// photo pixels.
RulerScale rulerScale(double displayLength, double resizeFactor, int photoLongSide);

} // namespace vardeen
