/*
 * Checks the embedded artwork through the public loaders: each picture and icon must exist, have
 * its expected size, stand on transparent corners and show real drawing in the expected colour.
 * The tables kPictures and kIconGroups feed the parameterized tests, and both kinds of artwork
 * pass through the same pixel analysis. Separate tests compare the table with the embedded list
 * and cover scaling, unknown names and empty sizes. A global environment holds the QGuiApplication
 * while the tests run.
 */
#include "nyra_resources.hpp"

#include <QColor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <ostream>
#include <vector>

// Readable failure messages; gtest finds these next to the Qt types.
void PrintTo(const QSize& size, std::ostream* out) {
    *out << size.width() << " x " << size.height();
}

namespace {

// QIcon needs a QGuiApplication; one for the whole program.
class QtApplication : public ::testing::Environment {
  public:
    void SetUp() override { app_ = std::make_unique<QGuiApplication>(argc_, argv_.data()); }
    // Destroys the application while gtest tears down, before static destructors run.
    void TearDown() override { app_.reset(); }

  private:
    // QGuiApplication keeps references to argc and argv, so they are members declared before app_
    // and outlive it.
    int argc_ = 1;
    char name_[32] = "nyra_resources_tests";
    std::array<char*, 2> argv_{name_, nullptr};
    std::unique_ptr<QGuiApplication> app_;
};

// The initializer registers the environment before main starts the tests; gtest takes ownership of
// the object, so nothing here deletes it.
[[maybe_unused]] const auto* const kQtApplication =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

// The colour family that most of a picture's strongly coloured pixels belong to. Pictures that
// stand for a status must carry that status's colour: this is what catches a picture embedded
// under the wrong name (a red cross under SUCCESS, a green seal under FAILURE).
enum class Hue { Red, Amber, Green, Blue, Neutral };

// The names stand in the order of Hue's enumerators, so a new enumerator needs its name at the
// same position; at() throws if one is left out at the end.
std::ostream& operator<<(std::ostream& out, Hue hue) {
    constexpr std::array kNames{"red", "amber", "green", "blue", "neutral"};
    return out << kNames.at(static_cast<std::size_t>(hue));
}

struct Analysis {
    // Counts distinct ARGB values, so fully transparent pixels add to it too.
    int distinct_colours = 0;
    double coverage = 0;  // share of pixels that are not fully transparent
    Hue hue = Hue::Neutral;
};

// Strongly coloured: opaque and saturated. Fewer than this share of the opaque pixels means
// the picture is neutral (greys, white, the dark body of a unit).
constexpr int kOpaque = 250;
constexpr float kSaturated = 0.5F;
constexpr double kNeutralBelow = 0.05;

// Makes one pass over the pixels, each test narrowing the last: painted, then opaque, then
// saturated, then sorted into a hue family. The image must not be null, since coverage divides by
// its area; the tests assert that first.
Analysis analyse(const QImage& image) {
    QSet<QRgb> colours;
    int painted = 0;
    int opaque = 0;
    std::array<int, 4> families{};  // indexed by Hue, Neutral excluded
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            colours.insert(pixel);
            if (qAlpha(pixel) == 0) {
                continue;
            }
            ++painted;
            if (qAlpha(pixel) < kOpaque) {
                continue;
            }
            ++opaque;
            const QColor colour = QColor::fromRgb(pixel);
            if (colour.hsvSaturationF() < kSaturated) {
                continue;
            }
            // Degrees from 0 to 359, with red wrapping around zero: 350 and 10 are both red. Hues
            // between the families, such as 22 or 70, count for none of them but stay in the
            // opaque total.
            const int hue = colour.hsvHue();
            if (hue < 20 || hue >= 340) {
                ++families[static_cast<std::size_t>(Hue::Red)];
            } else if (hue >= 25 && hue < 55) {
                ++families[static_cast<std::size_t>(Hue::Amber)];
            } else if (hue >= 100 && hue < 170) {
                ++families[static_cast<std::size_t>(Hue::Green)];
            } else if (hue >= 195 && hue < 250) {
                ++families[static_cast<std::size_t>(Hue::Blue)];
            }
        }
    }
    Analysis result;
    result.distinct_colours = static_cast<int>(colours.size());
    result.coverage = static_cast<double>(painted) / (image.width() * image.height());
    std::size_t best = 0;
    // The strict comparison lets the earlier family win a tie.
    for (std::size_t i = 1; i < families.size(); ++i) {
        if (families[i] > families[best]) {
            best = i;
        }
    }
    // The share is taken of the opaque pixels, not of the whole picture: with 256 opaque pixels
    // the limit is 12.8, so 12 pixels of the leading family give Neutral and 13 give its hue. The
    // cast relies on families being indexed in Hue's order.
    result.hue = families[best] < kNeutralBelow * opaque ? Hue::Neutral : static_cast<Hue>(best);
    return result;
}

// Every picture stands on a transparent background.
void expect_transparent_corners(const QImage& image) {
    // A failed ASSERT leaves only this helper; the calling test goes on with its next check.
    ASSERT_TRUE(image.hasAlphaChannel());
    const int right = image.width() - 1;
    const int bottom = image.height() - 1;
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "top left";
    EXPECT_EQ(qAlpha(image.pixel(right, 0)), 0) << "top right";
    EXPECT_EQ(qAlpha(image.pixel(0, bottom)), 0) << "bottom left";
    EXPECT_EQ(qAlpha(image.pixel(right, bottom)), 0) << "bottom right";
}

// A drawing that rendered to almost nothing (a wrong viewBox, a dropped element) shows up as
// few colours or little painted area.
void expect_drawn(const QImage& image, Hue hue) {
    const Analysis analysis = analyse(image);
    // At least nine colours are needed, and for a 16 x 16 picture at least 26 of its 256 pixels
    // must be painted.
    EXPECT_GT(analysis.distinct_colours, 8);
    EXPECT_GT(analysis.coverage, 0.10);
    EXPECT_EQ(analysis.hue, hue);
}

struct Picture {
    const char* name;
    QSize size;
    Hue hue;
};

// gtest prints a test's parameter with this, so failures show the picture's name instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Picture& picture) {
    return out << picture.name;
}

// A newly embedded picture needs an entry here, or EveryEmbeddedPictureIsListedAbove fails.
constexpr auto kPictures = std::to_array<Picture>({
    {"WAITING", {16, 16}, Hue::Neutral},
    {"PROGRESS", {16, 16}, Hue::Blue},
    {"SKIPPED", {16, 16}, Hue::Amber},
    {"SUCCESS", {16, 16}, Hue::Green},
    {"ERROR", {16, 16}, Hue::Red},
    {"IN_PROGRESS", {244, 122}, Hue::Blue},
    {"SUCCESS1", {222, 122}, Hue::Green},
    {"SUCCESS2", {222, 122}, Hue::Green},
    {"FAILURE", {222, 122}, Hue::Red},
    {"NYRA_HDMI", {266, 407}, Hue::Neutral},
    {"NYRA_USBC", {158, 376}, Hue::Neutral},
    {"LOADING_NYRA", {800, 376}, Hue::Neutral},
    {"WARNING", {512, 512}, Hue::Neutral},
});

class PictureTest : public ::testing::TestWithParam<Picture> {};

TEST_P(PictureTest, LoadsAtItsSizeOnATransparentBackground) {
    const Picture& picture = GetParam();
    const QImage image = nyra_load_image(picture.name);
    // Stops the test here, because the checks below read pixels and divide by the area.
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), picture.size);
    expect_transparent_corners(image);
    expect_drawn(image, picture.hue);
}

// The picture name becomes part of the test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Artwork, PictureTest, ::testing::ValuesIn(kPictures),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Pictures, EveryEmbeddedPictureIsListedAbove) {
    QStringList listed;
    for (const Picture& picture : kPictures) {
        listed.append(picture.name);
    }
    // The lists are compared as joined text, so order matters; a missing, extra or doubly listed
    // name fails and both full lists are printed.
    listed.sort();
    const QStringList embedded = nyra_embedded_images();
    EXPECT_EQ(embedded.join(' ').toStdString(), listed.join(' ').toStdString());
}

// The screens show some pictures at another size than their own.
TEST(Pictures, ScaleToTheRequestedSize) {
    struct Case {
        const char* name;
        QSize size;
        Hue hue;
    };
    // The sizes also show that the aspect ratio is not kept: IN_PROGRESS is 244 x 122, and keeping
    // its ratio within 148 x 81 would give 148 x 74.
    constexpr std::array kCases{
        Case{"IN_PROGRESS", {148, 81}, Hue::Blue},
        Case{"FAILURE", {148, 81}, Hue::Red},
        Case{"WARNING", {128, 128}, Hue::Neutral},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const QImage image = nyra_load_image(c.name, c.size);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), c.size);
        expect_drawn(image, c.hue);
    }
}

TEST(Pictures, UnknownNamesYieldNoImage) {
    // Names are exact: no other case, no file suffix, no path into another prefix.
    constexpr std::array kNames{"",
                                "XYZ",
                                "waiting",
                                "WAITING.png",
                                "INTEGRITY_16",
                                "../icons/INTEGRITY_16",
                                "/images/WAITING"};
    // Some names, such as "waiting", break the naming rule; "XYZ" and "INTEGRITY_16" satisfy it
    // and must fail in the lookup instead. The sized overload has to pass the null image on.
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(nyra_load_image(name).isNull());
        EXPECT_TRUE(nyra_load_image(name, QSize(148, 81)).isNull());
    }
}

TEST(Pictures, AnEmptySizeYieldsNoImage) {
    EXPECT_TRUE(nyra_load_image("WARNING", QSize(0, 128)).isNull());
    // A default QSize is -1 x -1, which Qt also counts as empty.
    EXPECT_TRUE(nyra_load_image("WARNING", QSize()).isNull());
}

// Written out again instead of using kIconSizes, so that changing the loaders' list alone makes
// the icon test fail.
constexpr std::array kIconSides{16, 32, 48, 64, 128};

// A plain function pointer lets nyra_window_icon and the captureless lambdas run through the same
// test.
struct IconGroup {
    const char* name;
    QIcon (*load)();
};

std::ostream& operator<<(std::ostream& out, const IconGroup& group) {
    return out << group.name;
}

const auto kIconGroups = std::to_array<IconGroup>({
    {"A_MAIN", [] { return nyra_load_icon("A_MAIN"); }},
    {"INTEGRITY", [] { return nyra_load_icon("INTEGRITY"); }},
    {"WindowIcon", nyra_window_icon},
});

class IconTest : public ::testing::TestWithParam<IconGroup> {};

TEST_P(IconTest, HasEverySizeDrawn) {
    const QIcon icon = GetParam().load();
    ASSERT_FALSE(icon.isNull());
    std::vector<QSize> expected;
    for (const int side : kIconSides) {
        expected.emplace_back(side, side);
    }
    const QList<QSize> available = icon.availableSizes();
    // Compared in order, so the sizes must be reported smallest first, without gaps or repeats.
    EXPECT_EQ(std::vector<QSize>(available.begin(), available.end()), expected);
    for (const int side : kIconSides) {
        SCOPED_TRACE(side);
        const QImage image = icon.pixmap(QSize(side, side)).toImage();
        // Ends the test at the first wrong size, before the corner and colour checks read the
        // image.
        ASSERT_EQ(image.size(), QSize(side, side));
        expect_transparent_corners(image);
        expect_drawn(image, Hue::Blue);
    }
}

INSTANTIATE_TEST_SUITE_P(Artwork, IconTest, ::testing::ValuesIn(kIconGroups),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// "WAITING" is a valid name but belongs to a picture, so this also shows that pictures and icon
// groups are looked up separately.
TEST(Icons, UnknownNamesYieldANullIcon) {
    for (const char* name : {"", "XYZ", "WAITING", "integrity", "../images/WAITING"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(nyra_load_icon(name).isNull());
    }
}

}  // namespace
