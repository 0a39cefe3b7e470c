// vardeen-make-scenes: writes generated limb photographs with a ruler and wounds of known
// size, their ground-truth masks and one CSV line per wound.
#include "scenes/SceneGenerator.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// The condition names the command line takes, as the flags they stand for.
bool parseConditions(const std::string& list, unsigned& flags) {
    using namespace vardeen::scenes;
    const std::pair<const char*, unsigned> names[] = {
        {"close-up", CloseUp},          {"drape", Drape},      {"black-padding", BlackPadding},
        {"colour-cast", ColourCast},    {"glare", Glare},      {"mixed-tissue", MixedTissue},
        {"surroundings", Surroundings}, {"dry-skin", DrySkin}, {"toes", Toes}};
    std::stringstream in(list);
    std::string name;
    // An empty list is accepted and sets nothing, while an empty name between two commas is
    // unknown and fails. Flags are added to those already set, so repeated names do no harm and
    // several --conditions options add up.
    while (std::getline(in, name, ',')) {
        bool known = false;
        for (const auto& [text, flag] : names) {
            if (name == text) {
                flags |= flag;
                known = true;
            }
        }
        if (!known)
            return false;
    }
    return true;
}

void usage() {
    std::cerr << "usage: vardeen-make-scenes OUT_DIR [--count N] [--seed S] [--size WxH]\n"
                 "                           [--wounds N] [--skin] [--quality Q]\n"
                 "                           [--conditions NAME,...]\n"
                 "Writes scene_NNN.jpg, scene_NNN_mask.png and scenes.csv to OUT_DIR.\n"
                 "Conditions: close-up, drape, black-padding, colour-cast, glare,\n"
                 "mixed-tissue, surroundings, dry-skin, toes.\n";
}

} // namespace

// Returns 2 for a bad command line, 1 when output cannot be written and 0 otherwise.
int main(int argc, char** argv) {
    if (argc < 2) {
        usage();
        return 2;
    }
    const std::string out = argv[1];
    int count = 4, wounds = 1, quality = 90;
    unsigned seed = 1;
    unsigned conditions = 0;
    cv::Size size(1600, 1200);
    vardeen::measure::Category category = vardeen::measure::Category::Wound;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last matches none of its branches and ends in
        // the usage text.
        const bool hasValue = i + 1 < argc;
        if (arg == "--count" && hasValue) {
            // Text that is not a number reads as 0, which leaves a CSV file with just its header.
            count = std::atoi(argv[++i]);
        } else if (arg == "--seed" && hasValue) {
            seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--wounds" && hasValue) {
            wounds = std::atoi(argv[++i]);
        } else if (arg == "--quality" && hasValue) {
            quality = std::atoi(argv[++i]);
        } else if (arg == "--size" && hasValue) {
            // Both numbers have to be read; a lone width such as "800" is refused.
            if (std::sscanf(argv[++i], "%dx%d", &size.width, &size.height) != 2) {
                usage();
                return 2;
            }
        } else if (arg == "--conditions" && hasValue) {
            if (!parseConditions(argv[++i], conditions)) {
                usage();
                return 2;
            }
        } else if (arg == "--skin") {
            category = vardeen::measure::Category::Skin;
        } else {
            usage();
            return 2;
        }
    }

    // Opening the file does not create the directory, so OUT_DIR has to exist. Checking here stops
    // the run before any scene is painted. An existing scenes.csv is overwritten.
    std::ofstream csv(out + "/scenes.csv");
    if (!csv) {
        std::cerr << "cannot write to " << out << "\n";
        return 1;
    }
    csv << "file,px_per_5cm,ruler_x,ruler_y,ruler_angle,number,area_cm2,length_cm,width_cm,"
           "centroid_x,centroid_y\n";
    // One generator serves all scenes. Its random state carries over from one to the next, which
    // is why they differ although each gets the same options; creating it inside the loop would
    // restart from the same seed every time.
    vardeen::scenes::SceneGenerator generator(seed);
    for (int n = 0; n < count; ++n) {
        vardeen::scenes::SceneOptions options;
        options.size = size;
        options.category = category;
        options.randomWounds = wounds;
        options.conditions = conditions;
        const vardeen::scenes::Scene scene = generator.make(options);
        char name[32];
        // Three digits are a minimum, so the thousandth scene is scene_1000; the buffer has room
        // for any int.
        std::snprintf(name, sizeof name, "scene_%03d", n + 1);
        const std::string stem = out + "/" + name;
        // The mask is stored as PNG because that is lossless and keeps its values at exactly 0 and
        // 255, which JPEG would smear along the edges.
        if (!cv::imwrite(stem + ".jpg", scene.image, {cv::IMWRITE_JPEG_QUALITY, quality}) ||
            !cv::imwrite(stem + "_mask.png", scene.truth)) {
            std::cerr << "cannot write " << stem << "\n";
            return 1;
        }
        // One row per wound, numbered from 1, with the scene's scale and ruler repeated in each. A
        // scene without wounds has its images but no row.
        for (std::size_t i = 0; i < scene.wounds.size(); ++i) {
            const auto& w = scene.wounds[i];
            csv << name << ".jpg," << scene.pixelsPer5cm << "," << scene.ruler.center.x << ","
                << scene.ruler.center.y << "," << scene.ruler.angle << "," << i + 1 << ","
                << w.areaCm2 << "," << w.lengthCm << "," << w.widthCm << "," << w.centroid.x << ","
                << w.centroid.y << "\n";
        }
    }
    return 0;
}
