#include "workspace/RulerScale.h"

#include <cmath>

namespace vardeen {

RulerScale rulerScale(double displayLength, double resizeFactor, int photoLongSide) {
    RulerScale scale;
    scale.photoPixelsFor5Cm = displayLength * resizeFactor;
    scale.pixelsPerCm = scale.photoPixelsFor5Cm / 5.0;
    scale.photoSpanCm = scale.pixelsPerCm > 0.0 ? photoLongSide / scale.pixelsPerCm : 0.0;
    // Judged by the whole numbers the user is shown, so a refusal never names a figure
    // that meets the bound it gives.
    const double pixels = std::round(scale.photoPixelsFor5Cm);
    const double span = std::round(scale.photoSpanCm);
    if (pixels < kMinPhotoPixelsFor5Cm || span > kMaxPhotoSpanCm) {
        scale.verdict = RulerScale::Verdict::Implausible;
    } else if (span > kCoarsePhotoSpanCm) {
        scale.verdict = RulerScale::Verdict::Coarse;
    }
    return scale;
}

} // namespace vardeen
