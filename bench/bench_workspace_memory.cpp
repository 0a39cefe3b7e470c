// Peak resident memory while a 6000 x 4000 photograph is open, against the size of the
// decoded image: everything the workspace keeps (full-resolution and display images,
// the pixmap and the label's scaled pixmap) stays alive when the peak is read.
#include "bench/ProcessStatus.h"
#include "workspace/ImageIntake.h"
#include "workspace/ShowImage.h"

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

using namespace vardeen;

namespace {

// Sets the peak back to the current resident size, so the fixture's making is not
// counted.
bool resetPeak() {
    QFile clearRefs("/proc/self/clear_refs");
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    {
        cv::Mat coarse(40, 60, CV_8UC3);
        cv::randu(coarse, cv::Scalar::all(0), cv::Scalar::all(255));
        cv::Mat photo;
        cv::resize(coarse, photo, cv::Size(6000, 4000), 0, 0, cv::INTER_CUBIC);
        if (!cv::imwrite(path.toStdString(), photo, {cv::IMWRITE_JPEG_QUALITY, 92})) {
            std::fprintf(stderr, "could not write the test photograph\n");
            return 1;
        }
    }
    const long before = statusKiB("VmRSS:");
    if (!resetPeak()) {
        std::fprintf(stderr, "the peak cannot be reset on this system\n");
        return 1;
    }

    const Outcome<OpenedImage> opened = openImageFile(path);
    if (!opened.ok()) {
        std::fprintf(stderr, "%s\n", opened.error.c_str());
        return 1;
    }
    const QPixmap pixmap = QPixmap::fromImage(toQImage(opened.value->display));
    const QPixmap shown = fitForLabel(pixmap);

    const long peak = statusKiB("VmHWM:");
    const long after = statusKiB("VmRSS:");
    const double decodedKiB =
        opened.value->original.total() * opened.value->original.elemSize() / 1024.0;
    const long fileKiB = QFile(path).size() / 1024;
    std::printf("file %ld KiB, decoded image %.0f KiB\n", fileKiB, decodedKiB);
    std::printf("resident before Open %ld KiB, peak %ld KiB, while open %ld KiB\n", before, peak,
                after);
    std::printf("peak growth %.2f x the decoded image, kept while open %.2f x\n",
                (peak - before) / decodedKiB, (after - before) / decodedKiB);
    return shown.isNull() ? 1 : 0;
}
