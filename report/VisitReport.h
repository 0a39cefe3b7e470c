#pragma once

#include "service/Json.h"
#include "trend/HealingTrajectory.h"

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vardeen {

// Everything one visit's report shows, gathered by the window that exports it, so the
// document is built from plain values alone.
struct VisitReport {
    // The patient fields sent with the analysis, in the order sent, empty ones left out.
    std::vector<std::pair<QString, QString>> patient;
    // The result's date and where that date comes from.
    QString dateText;
    QString dateSource;
    // The annotated photograph of the result.
    QImage photo;
    // The result's wound list, and whether the subcutaneous tissue is one of its columns.
    Json wounds = Json::array();
    bool subcutaneous = true;
    // How each wound was outlined ("automatic", "clicks", "hand"), in wound order; empty
    // when the result does not record it.
    std::vector<std::string> outlineMethods;
    // A skin-lesion result: the report speaks of skin lesions, not of wounds.
    bool skinLesions = false;
    // The ruler's two marks, 5 cm apart, in display-image pixels, and photograph pixels
    // per display pixel; none when the result does not record them.
    std::optional<double> rulerPixels;
    std::optional<double> resizeFactor;
    // The calibration a saved result file records (pixels per cm), for a report made from
    // the file; none for a file saved before results recorded it.
    std::optional<double> pixelsPerCm;
    QString account;
    QString program;
    QDateTime exportedAt;

    // A trend's report adds the trajectory (or why there is none), the service's
    // percentage change and its plot.
    bool trend = false;
    std::optional<HealingTrajectory> trajectory;
    QString noTrajectory;
    QStringList change;
    QImage plot;
};

} // namespace vardeen
