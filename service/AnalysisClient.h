#pragma once

#include "service/Json.h"
#include "service/Outcome.h"

#include <opencv2/core.hpp>

#include <string>
#include <utility>
#include <vector>

namespace vardeen {

using PointList = std::vector<std::pair<double, double>>;

// The requests of the analysis service. Each sends synchronously to the service
// base URL of the current settings, with the sign-in's token (SignInToken) when one is
// held, and returns the parsed reply body whatever the HTTP status, or a failure (no
// connection, time-out, TLS, body not JSON or too large).
// `orientation` and `pixel_length` are numbers (integer or fraction) or null.

Outcome<Json> send_update_req(const std::string& email, const std::string& action,
                              const std::string& plan);

Outcome<Json> send_process_req(const std::string& email, const cv::Mat& image, int width,
                               int height, const Json& orientation, const Json& pixel_length,
                               const std::string& category, const std::string& imgcreate,
                               const Json& patient_data);

Outcome<Json> send_hand_draw_req(const std::string& email, const cv::Mat& image, int width,
                                 int height, const Json& orientation, const Json& pixel_length,
                                 const PointList& hpoints, const std::string& category,
                                 const std::string& imgcreate, const Json& patient_data);

// The reply to an outline request: its HTTP status, which tells a service without the
// request (404) from one that refuses it, and its parsed body (null after a 404).
struct OutlineReply {
    int status = 0;
    Json body;
};

// The outline request: the display image (resized and encoded as for send_process_req)
// and the clicks on it, `points` in display pixels and `labels` 1 on the wound, 0 off it.
Outcome<OutlineReply> send_outline_req(const std::string& email, const cv::Mat& image, int width,
                                       int height, const std::string& category,
                                       const PointList& points, const std::vector<int>& labels);

Outcome<Json> send_doclist_req();

Outcome<Json> send_trend_req(const std::vector<Json>& exifdata);

// The wrapped bodies of the two analysis requests, as the functions above send them;
// a failure names what kept the image from being encoded.
Outcome<std::string> processBody(const std::string& email, const cv::Mat& image, int width,
                                 int height, const Json& orientation, const Json& pixel_length,
                                 const std::string& category, const std::string& imgcreate,
                                 const Json& patient_data);
Outcome<std::string> handDrawBody(const std::string& email, const cv::Mat& image, int width,
                                  int height, const Json& orientation, const Json& pixel_length,
                                  const PointList& hpoints, const std::string& category,
                                  const std::string& imgcreate, const Json& patient_data);
Outcome<std::string> outlineBody(const std::string& email, const cv::Mat& image, int width,
                                 int height, const std::string& category, const PointList& points,
                                 const std::vector<int>& labels);

} // namespace vardeen
