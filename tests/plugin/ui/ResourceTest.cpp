// The compiled-in resources: every image the UI script and the fallback editor name, at its size
// and with its twin; the fonts under their keys and of their kinds; the UI script as ASCII text.
#include "PluginTestSupport.h"
#include "ResourceNames.h"
#include "ResourceTables.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstring>

namespace
{
// One expected table entry: the key in its normal form and the pixel size of the whole image. For
// a strip that means all frames together, so a height of 9216 is 128 frames of 72 rows.
struct ImageSize
{
    const char* key;
    int width, height;
};

// Normal size of every image of the product's table; the twins are twice as large.
const ImageSize productImages[] = {
    {"_instrument_fokused_png", 22, 6},
    {"_style_fokused_png", 22, 6},
    {"a_instrument_fokused_png", 42, 24},
    {"a_style_fokused_png", 42, 24},
    {"about_tollis_logo_png", 200, 136},
    {"c1_instrument_fokused_png", 38, 25},
    {"c2_instrument_fokused_png", 38, 25},
    {"c3_style_fokused_png", 38, 25},
    {"c4_style_fokused_png", 38, 25},
    {"character_selector_png", 256, 912},
    {"d_instrument_fokused_png", 38, 24},
    {"d_style_fokused_png", 38, 24},
    {"drum_kit_tune_selector_png", 40, 2496},
    {"e_instrument_fokused_png", 38, 24},
    {"e_style_fokused_png", 38, 24},
    {"f_instrument_fokused_png", 38, 24},
    {"f_style_fokused_png", 38, 24},
    {"g_instrument_fokused_png", 42, 24},
    {"g_style_fokused_png", 42, 24},
    {"h_instrument_fokused_png", 38, 24},
    {"h_style_fokused_png", 38, 24},
    {"horizontal_slider_drum_kit_kick_snare_png", 166, 3072},
    {"icon_arrow_down_png", 10, 6},
    {"icon_arrow_left_preset_png", 8, 14},
    {"icon_arrow_left_preset_pressed_png", 8, 14},
    {"icon_arrow_right_preset_png", 8, 14},
    {"icon_arrow_right_preset_pressed_png", 8, 14},
    {"icon_arrow_up_png", 10, 6},
    {"icon_arrow_up_pressed_png", 10, 6},
    {"icon_close_png", 22, 22},
    {"icon_close_pressed_png", 22, 22},
    {"icon_exclamation_mark_png", 22, 22},
    {"icon_info_png", 22, 44},
    {"icon_next_level_neg_png", 6, 10},
    {"icon_next_level_pos_png", 6, 10},
    {"icon_next_preset_png", 8, 28},
    {"icon_notification_png", 22, 66},
    {"icon_previous_preset_png", 8, 28},
    {"icon_selected_png", 11, 8},
    {"key_dark_normal_png", 24, 37},
    {"key_dark_pressed_png", 24, 37},
    {"key_light_normal_png", 24, 37},
    {"key_light_pressed_png", 24, 37},
    {"kit_selector_png", 256, 760},
    {"pusch_button_latch_png", 52, 192},
    {"push_button_mute_png", 52, 192},
    {"push_button_solo_png", 52, 192},
    {"rotary_knob_bipolar_cyan_png", 56, 9216},
    {"rotary_knob_bipolar_white_png", 56, 9216},
    {"rotary_knob_linear_cyan_png", 56, 9216},
    {"rotary_knob_linear_white_png", 56, 9216},
    {"rotary_knob_stepped_png", 42, 120},
    {"slider_character_amount_png", 24, 22272},
    {"slider_character_intensity_png", 166, 3072},
    {"tollis_background_png", 1096, 632},
};

const ImageSize fallbackImages[] = {
    {"smooth_knob_medium_png", 40, 5120},
    {"toggle_switch_2_way_png", 32, 64},
    {"vertical_slider_png", 16, 5120},
};

// Works for any record with data and size, so the product and fallback tables share it. Bytes that
// no image format recognises give a null image of size 0 by 0, which then fails the size checks.
template <typename Record> juce::Image decode(const Record& record)
{
    return juce::ImageFileFormat::loadFrom(record.data, static_cast<size_t>(record.size));
}

// Cuts the last four characters and puts "@2x" before the suffix: "icon_close_png" becomes
// "icon_close@2x_png". The key must end in "_png". ResourceNames::twinName cannot be used here,
// because it looks for a dot and would append "@2x" at the very end.
std::string twinKey(const std::string& key)
{
    return key.substr(0, key.size() - 4) + "@2x_png";
}
} // namespace

TEST(Resources, ProductImagesHaveTheirSizesAndTwinsOfTwiceTheSize)
{
    // With the lookups below this makes the match exact: each listed key and its twin must exist,
    // and the count leaves no room for others. A new image therefore needs a row in productImages
    // as well.
    EXPECT_EQ(Images::Lookup.size(), 2 * std::size(productImages));
    for (const auto& image : productImages)
    {
        SCOPED_TRACE(image.key);
        const auto normal = Images::Lookup.find(image.key);
        const auto twin = Images::Lookup.find(twinKey(image.key));
        // These must be fatal assertions, since the iterators are dereferenced next.
        ASSERT_NE(normal, Images::Lookup.end());
        ASSERT_NE(twin, Images::Lookup.end());
        const auto one = decode(normal->second), two = decode(twin->second);
        // Decoding alone would also accept other image formats, so the PNG signature is checked
        // separately. The false makes the stream read the table's bytes in place instead of
        // copying them.
        EXPECT_TRUE(juce::PNGImageFormat().canUnderstand(*std::make_unique<juce::MemoryInputStream>(
            normal->second.data, static_cast<size_t>(normal->second.size), false)));
        EXPECT_EQ(one.getWidth(), image.width);
        EXPECT_EQ(one.getHeight(), image.height);
        EXPECT_EQ(two.getWidth(), 2 * image.width);
        // The info icon's twin is one row taller than twice the icon.
        EXPECT_EQ(two.getHeight(), 2 * image.height + (std::string(image.key) == "icon_info_png" ? 1 : 0));
    }
}

TEST(Resources, FallbackImagesHaveTheirSizesAndNoTwins)
{
    // A twin would be an extra entry, so the equal count also proves that there are none.
    EXPECT_EQ(DefaultUI::Lookup.size(), std::size(fallbackImages));
    for (const auto& image : fallbackImages)
    {
        SCOPED_TRACE(image.key);
        const auto found = DefaultUI::Lookup.find(image.key);
        ASSERT_NE(found, DefaultUI::Lookup.end());
        const auto decoded = decode(found->second);
        EXPECT_EQ(decoded.getWidth(), image.width);
        EXPECT_EQ(decoded.getHeight(), image.height);
    }
}

TEST(Resources, EveryImageShowsSomething)
{
    // A blank image would mean a drawing that drew nothing; every frame of a strip differs from
    // its neighbour, so a control moving over it visibly moves.
    for (const auto& [key, record] : Images::Lookup)
    {
        SCOPED_TRACE(key);
        const auto image = decode(record);
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
        bool opaque = false;
        // Both loops end at the first pixel that is not fully transparent. An image without an
        // alpha channel reads as opaque and passes at once.
        for (int y = 0; y < image.getHeight() && !opaque; ++y)
            for (int x = 0; x < image.getWidth() && !opaque; ++x)
                opaque = pixels.getPixelColour(x, y).getAlpha() > 0;
        EXPECT_TRUE(opaque);
    }
    for (const char* strip : {"rotary_knob_linear_cyan_png", "rotary_knob_bipolar_white_png",
                              "slider_character_amount_png", "horizontal_slider_drum_kit_kick_snare_png"})
    {
        SCOPED_TRACE(strip);
        const auto image = decode(Images::Lookup.at(strip));
        const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
        // Frames are stacked from top to bottom, 128 to a strip. Heights of 9216, 22272 and 3072
        // give frames of 72, 174 and 24 rows.
        const int frames = 128, h = image.getHeight() / frames;
        // Starts at 1 because each frame is compared with the one before it.
        for (int f = 1; f < frames; ++f)
        {
            bool differs = false;
            // Compares the same row in both frames and stops at the first difference. For a 72-row
            // knob and f = 1, rows 0 to 71 are set against rows 72 to 143.
            for (int y = 0; y < h && !differs; ++y)
                differs =
                    std::memcmp(pixels.getLinePointer((f - 1) * h + y), pixels.getLinePointer(f * h + y),
                                static_cast<size_t>(pixels.lineStride)) != 0;
            EXPECT_TRUE(differs) << "frame " << f;
        }
    }
}

TEST(Resources, FontsStandUnderTheirKeysAsTrueTypeOrOpenType)
{
    EXPECT_EQ(Fonts::Lookup.size(), 20u);
    for (const auto& [key, record] : Fonts::Lookup)
    {
        SCOPED_TRACE(key);
        // The signature checks read four bytes, so a shorter record has to stop the test here.
        ASSERT_GT(record.size, 4);
        // "OTTO" opens an OpenType font with CFF outlines, while the bytes 0, 1, 0, 0 open one
        // with TrueType outlines. memcmp with a fixed length is needed because the second
        // signature starts with a zero byte, where a string comparison would end.
        const bool openType = std::memcmp(record.data, "OTTO", 4) == 0;
        const bool trueType = std::memcmp(record.data, "\0\1\0\0", 4) == 0;
        // The whole && expression is the condition of the ?: operator. A key ending in "_otf" must
        // carry the OpenType signature, and every other key the TrueType one.
        EXPECT_TRUE(key.size() > 4 && key.substr(key.size() - 4) == "_otf" ? openType : trueType);
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        EXPECT_TRUE(key.rfind("poppins", 0) == 0 || key.rfind("hknova", 0) == 0);
        // A right signature does not prove a usable font, so JUCE also has to build a typeface
        // from the bytes.
        const auto face =
            juce::Typeface::createSystemTypefaceFor(record.data, static_cast<size_t>(record.size));
        ASSERT_NE(face, nullptr);
        EXPECT_FALSE(face->getName().isEmpty());
    }
    for (const char* key : {"hknovaboldr_otf", "hknovamediumr_otf", "poppinsregular_ttf",
                            "poppinssemibold_ttf", "poppinsblackitalic_ttf", "poppinsthin_ttf"})
        EXPECT_EQ(Fonts::Lookup.count(key), 1u) << key;
}

TEST(Resources, UIScriptIsZeroTerminatedAsciiWithLineFeeds)
{
    ASSERT_EQ(Scripts::Lookup.size(), 1u);
    const auto& script = Scripts::Lookup.at("zokzok_ui_js");
    ASSERT_GT(script.size, 1000);
    // The recorded size leaves out the terminator, so this reads the byte just after the counted
    // text.
    EXPECT_EQ(script.data[script.size], '\0');
    // Equal lengths mean that no zero byte lies inside the script, so code that treats it as a C
    // string sees all of it.
    EXPECT_EQ(std::strlen(script.data), static_cast<size_t>(script.size));
    for (int i = 0; i < script.size; ++i)
    {
        // Where char is signed, a byte above 127 would be negative and slip through the c < 128
        // test without this cast.
        const auto c = static_cast<unsigned char>(script.data[i]);
        // Line feed is the one control character below 32 that is allowed, so tabs fail as well as
        // carriage returns.
        ASSERT_TRUE(c < 128 && c != '\r' && (c >= 32 || c == '\n')) << "byte " << i;
    }
}

TEST(ResourceNames, NormaliseAsTheTablesAreKeyed)
{
    const struct
    {
        // The two normal forms differ in the "@" alone: image names keep it, so that twins stay
        // distinct from their normal images, and other names drop it.
        const char *name, *image, *other;
    } cases[] = {
        {"Tollis Background.png", "tollis_background_png", "tollis_background_png"},
        {"Poppins-Regular.ttf", "poppinsregular_ttf", "poppinsregular_ttf"},
        {"POPPINS-REGULAR.TTF", "poppinsregular_ttf", "poppinsregular_ttf"},
        {"poppinsregular_ttf", "poppinsregular_ttf", "poppinsregular_ttf"},
        {"Poppins Regular.ttf", "poppins_regular_ttf", "poppins_regular_ttf"},
        {"Icon Close@2x.png", "icon_close@2x_png", "icon_close2x_png"},
        {"# Style Fokused.png", "_style_fokused_png", "_style_fokused_png"},
        {"4StateToggle", "4statetoggle", "4statetoggle"},
        {"image-button", "imagebutton", "imagebutton"},
        {"Bräcke (1)", "brcke_1", "brcke_1"},
        {"", "", ""},
    };
    for (const auto& c : cases)
    {
        // The names are decoded as UTF-8 so that "ä" arrives as one character, not two bytes,
        // before normalising drops it.
        const auto name = juce::String::fromUTF8(c.name);
        EXPECT_EQ(ResourceNames::normaliseImageName(name), c.image) << c.name;
        EXPECT_EQ(ResourceNames::normaliseName(name), c.other) << c.name;
    }
}

TEST(ResourceNames, TwinNames)
{
    const struct
    {
        // The folder part is removed and "@2x" goes before the last dot, so "Knob.v2.png" keeps
        // its inner dot. Without a dot it is appended, and a name that already has it stays as it
        // is, so applying the function twice does no harm.
        const char *name, *twin;
    } cases[] = {
        {"Icon Close.png", "Icon Close@2x.png"}, {"Icon Close@2x.png", "Icon Close@2x.png"},
        {"icon_close_png", "icon_close_png@2x"}, {"images/knobs/Knob.v2.png", "Knob.v2@2x.png"},
        {"noextension", "noextension@2x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResourceNames::twinName(c.name), c.twin) << c.name;
}

TEST(Resources, TheArtworkIsDrawnAlikeEveryTime)
{
    // A build that draws again compiles in the same bytes: the generator depends on nothing but
    // its drawings and the fonts.
    const auto out = plugintest::newTemporaryFolder("art-");
    juce::ChildProcess generator;
    // Passing the arguments as an array keeps a path with blanks in one piece.
    ASSERT_TRUE(generator.start(
        juce::StringArray{TROMLEK_ARTWORK, "--out", out.getFullPathName(), "--fonts", TROMLEK_LATO_DIR}));
    // Reads until the generator closes its output, which waits for its work and keeps it from
    // stalling on a full pipe. The exit code is asked for only after that.
    generator.readAllProcessOutput();
    ASSERT_EQ(generator.getExitCode(), 0u);
    for (const char* name :
         {"tollis_background", "rotary_knob_bipolar_cyan@2x", "kit_selector", "icon_info@2x"})
    {
        juce::MemoryBlock drawn;
        ASSERT_TRUE(out.getChildFile(juce::String(name) + ".png").loadFileAsData(drawn)) << name;
        const auto& embedded = Images::Lookup.at(std::string(name) + "_png");
        EXPECT_EQ(drawn, juce::MemoryBlock(embedded.data, static_cast<size_t>(embedded.size))) << name;
    }
    out.deleteRecursively();
}
