// tromlek-artwork: draws every image of the editor and writes it as a PNG file, once at its normal
// size and once as its double-resolution twin, then writes the lists the resource tables are
// compiled from. The drawings are deterministic: the same sources and fonts give the same bytes.
//
//   tromlek-artwork --out DIR --fonts DIR [--preview FILE.png]
//
// DIR gets KEY.png and KEY@2x.png for every image, "Images.inc" and "DefaultUI.inc" (one
// TROMLEK_RESOURCE(number, "key", "path") line per file, in key order).
#include "Art.h"
#include "OutputFile.h"

#include <cstdio>
#include <map>

namespace
{
juce::Image render(const art::ImageSpec& entry, int scale)
{
    const int height = entry.frameHeight * entry.frames * scale + (scale == 2 ? entry.twinExtraRows : 0);
    juce::Image image(juce::Image::ARGB, entry.width * scale, height, true);
    for (int frame = 0; frame < entry.frames; ++frame)
    {
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(static_cast<float>(scale))
                           .translated(0.0f, static_cast<float>(frame * entry.frameHeight * scale)));
        g.reduceClipRegion(0, 0, entry.width, entry.frameHeight);
        entry.draw(g, frame, static_cast<float>(entry.width), static_cast<float>(entry.frameHeight));
    }
    return image;
}

// The whole file is made in memory and written beside the target, then moved over it: JUCE's PNG
// writer drops what its stream does not take, a file stream loses a short last write without a
// word, and File::replaceWithText puts a file whose write failed in place. Any of these would
// leave a cut image or list that the build compiles in. False with the reason in `error`.
bool writeBytes(const juce::File& file, const juce::MemoryOutputStream& bytes, juce::String& error)
{
    std::string why;
    if (writeFileReplacing(file.getFullPathName().toStdString(),
                           std::string(static_cast<const char*>(bytes.getData()), bytes.getDataSize()), why))
        return true;
    error = why;
    return false;
}

bool writePng(const juce::Image& image, const juce::File& file, juce::String& error)
{
    juce::MemoryOutputStream bytes;
    if (!juce::PNGImageFormat().writeImageToStream(image, bytes))
    {
        error = "cannot make a PNG for " + file.getFullPathName();
        return false;
    }
    return writeBytes(file, bytes, error);
}

bool writeList(const juce::File& file, const std::map<std::string, juce::File>& entries, juce::String& error)
{
    juce::MemoryOutputStream text;
    text << "// Written by tromlek-artwork.\n";
    int number = 1;
    for (const auto& [key, path] : entries)
        text << "TROMLEK_RESOURCE(" << number++ << ", \"" << juce::String(key) << "\", \""
             << path.getFullPathName() << "\")\n";
    return writeBytes(file, text, error);
}

// Pictures of the editor for whoever draws (FILE.png and FILE@2x.png): the background with frames of the
// strips placed where the UI script puts their controls, and stand-ins for the texts controls draw
// themselves.
juce::Image preview(const std::map<std::string, juce::Image>& rendered, int scale)
{
    const std::string twin = scale == 2 ? "@2x" : "";
    const auto image = [&](const std::string& key) -> const juce::Image& { return rendered.at(key + twin); };
    const auto frameOf = [&](const std::string& key, int frames, int frame)
    {
        const auto& strip = image(key);
        const int h = strip.getHeight() / frames;
        return strip.getClippedImage({0, frame * h, strip.getWidth(), h});
    };
    juce::Image out = image("tollis_background").createCopy();
    juce::Graphics g(out);
    g.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
    const auto at = [&](const juce::Image& picture, int x, int y)
    {
        g.drawImage(picture, x, y, picture.getWidth() / scale, picture.getHeight() / scale, 0, 0,
                    picture.getWidth(), picture.getHeight());
    };
    const auto put = [&](const std::string& key, int frames, int frame, int x, int y)
    { at(frameOf(key, frames, frame), x, y); };
    put("kit_selector", 5, 1, 48, 104);
    put("character_selector", 6, 3, 792, 104);
    put("drum_kit_tune_selector", 13, 8, 328, 96);
    put("slider_character_amount", 128, 80, 736, 106);
    put("rotary_knob_bipolar_white", 128, 90, 480, 232);
    put("rotary_knob_linear_white", 128, 40, 560, 232);
    put("horizontal_slider_drum_kit_kick_snare", 128, 64, 93, 276);
    put("slider_character_intensity", 128, 50, 880, 276);
    put("rotary_knob_linear_cyan", 128, 90, 60, 544);
    put("rotary_knob_linear_cyan", 128, 127, 140, 544);
    put("rotary_knob_bipolar_cyan", 128, 40, 220, 544);
    put("push_button_mute", 4, 0, 302, 568);
    put("push_button_solo", 4, 2, 362, 568);
    put("pusch_button_latch", 4, 2, 522, 568);
    put("rotary_knob_stepped", 3, 1, 607, 552);
    put("rotary_knob_linear_white", 128, 30, 680, 544);
    put("rotary_knob_linear_white", 128, 80, 980, 544);
    put("icon_previous_preset", 2, 0, 404, 13);
    put("icon_next_preset", 2, 1, 444, 13);
    put("icon_previous_preset", 2, 0, 984, 341);
    put("icon_next_preset", 2, 0, 1024, 341);
    put("icon_notification", 3, 2, 977, 9);
    put("icon_info", 2, 0, 1017, 9);
    // The keyboard: every key up, instrument 3 (note 38) and style 1 (note 61) held.
    const int blocks[] = {0, 288, 426, 714};
    for (int note = 36; note <= 83; ++note)
    {
        if (note >= 52 && note <= 59)
            continue;
        const int s = (note - 36) % 12, block = note < 48 ? 0 : note < 60 ? 1 : note < 72 ? 2 : 3;
        const bool black = s == 1 || s == 3 || s == 6 || s == 8 || s == 10;
        const bool held = note == 38 || note == 61 || note == 60;
        const int x = 48 + blocks[block] + 24 * s;
        if (held)
        {
            const int focusX[] = {0, 24, 40, 72, 80, 120, 144, 160, 192, 204, 240, 248};
            const char* const names[] = {"c", "", "d", "", "h", "f", "", "g", "", "a", "", "h"};
            std::string name = names[s];
            if (s == 0)
                name = note < 60 ? "c1" : "c3";
            const std::string row = note < 60 ? "_instrument_fokused" : "_style_fokused";
            at(image(name + row), 48 + blocks[block] + focusX[s], 397 + 31);
        }
        at(image(std::string(black ? "key_dark_" : "key_light_") + (held ? "pressed" : "normal")), x, 397);
        // The lamp, as the keyboard draws it.
        const juce::Colour lit = note == 38 ? art::colour::cyan
                                 : held     ? art::colour::pink
                                            : juce::Colour(61, 61, 67);
        g.setColour(juce::Colour(255, 255, 255).withAlpha(static_cast<juce::uint8>(black ? 10 : 102)));
        g.fillRect(x + 3, 397 + 2, 18, 6);
        g.setColour(juce::Colour(41, 41, 49));
        g.fillRect(x + 4, 397 + 3, 16, 4);
        g.setColour(lit);
        g.fillRect(x + 5, 397 + 4, 14, 2);
    }
    const auto text =
        [&](const juce::String& t, int x, int y, int w, int h, float size, juce::Justification j)
    {
        g.setFont(art::regularFont(size));
        g.setColour(art::colour::textBright);
        g.drawText(t, x, y, w, h, j, false);
    };
    text("DODODiDA", 240, 12, 139, 16, 16.0f, juce::Justification::centredRight);
    text("Save", 499, 12, 29, 16, 16.0f, juce::Justification::centredRight);
    text("Save as...", 548, 12, 57, 16, 16.0f, juce::Justification::centredRight);
    text("Boom Bap", 769, 346, 180, 9, 16.0f, juce::Justification::centredRight);
    text("snare 1", 48, 506, 200, 22, 22.0f, juce::Justification::topLeft);
    return out;
}

int fail(const juce::String& message)
{
    std::fprintf(stderr, "tromlek-artwork: %s\n", message.toRawUTF8());
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::File out, fontFolder, previewFile;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option = argv[i];
        const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[i + 1]);
        if (option == "--out")
            out = folder;
        else if (option == "--fonts")
            fontFolder = folder;
        else if (option == "--preview")
            previewFile = folder;
        else
            return fail("unknown option " + option);
    }
    if (out == juce::File() || fontFolder == juce::File() || argc % 2 != 1)
        return fail("usage: tromlek-artwork --out DIR --fonts DIR [--preview FILE.png]");
    juce::String error;
    if (!art::loadFonts(fontFolder, error))
        return fail(error);
    if (!out.createDirectory())
        return fail("cannot create " + out.getFullPathName());

    std::map<std::string, juce::File> images, fallback;
    std::map<std::string, juce::Image> rendered;
    for (const auto& entry : art::allImages())
    {
        for (int scale = 1; scale <= (entry.twin ? 2 : 1); ++scale)
        {
            const std::string stem = entry.key + (scale == 2 ? "@2x" : "");
            const auto file = out.getChildFile(juce::String(stem) + ".png");
            const auto image = render(entry, scale);
            if (previewFile != juce::File())
                rendered[stem] = image;
            if (juce::String why; !writePng(image, file, why))
                return art::unloadFonts(), fail(why);
            (entry.fallbackTable ? fallback : images)[stem + "_png"] = file;
        }
    }
    juce::String why;
    if (previewFile != juce::File() &&
        (!writePng(preview(rendered, 1), previewFile, why) ||
         !writePng(preview(rendered, 2),
                   previewFile.getSiblingFile(previewFile.getFileNameWithoutExtension() + "@2x.png"), why)))
        return art::unloadFonts(), fail(why);
    rendered.clear();
    art::unloadFonts();
    if (!writeList(out.getChildFile("Images.inc"), images, why) ||
        !writeList(out.getChildFile("DefaultUI.inc"), fallback, why))
        return fail(why);
    std::printf("tromlek-artwork: %d images in %s\n", static_cast<int>(images.size() + fallback.size()),
                out.getFullPathName().toRawUTF8());
    return 0;
}
