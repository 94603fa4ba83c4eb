// tromlek-test-host: the product's editor end to end, as a user meets it in a host. It finds the
// editor on the screen by a picture of it (tromlek-snapshot's), and works it with the X server's
// test mouse and keyboard: the about box opens and closes, previous and next step through the
// presets, a knob marks the preset edited, "Save as..." saves a preset under the user's category
// and the preset menu opens.
//
//   tromlek-test-host --vst3 BUNDLE --reference EDITOR.png --shots DIR --user-presets DIR
//   tromlek-test-host --window --reference EDITOR.png --shots DIR --user-presets DIR [--listen PROGRAM]
//
// With --vst3 this program is the host: it loads the bundle through JUCE's VST3 hosting, plays the
// instrument and opens its editor in a window of its own; it then also hears a style key clicked
// play its phrase and the first one-shot keys clicked play their sounds, sees the knob's change
// as a change of a host parameter and finds the saved preset in the plug-in's state. With
// --window the editor is in a window of another program already on the screen (the stand-alone);
// with --listen it hears that program's outputs on the JACK server, moves its window to other
// places on the screen and clicks every one-shot key at each: each must play its sound and select
// its instrument, wherever the window stands.
// Pictures of each step go to the shots folder. Prints one line per check; the exit status is 0
// when all held.
#include "JackEar.h"
#include "OutputFile.h"
#include "XProbe.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace
{
constexpr int editorWidth = 1096, editorHeight = 632;
const juce::uint32 panelColour = 0xff31313a; // the overlays' panels

struct Options
{
    juce::String vst3, reference, shots, userPresets, listen;
    bool window = false;
};

int failures = 0;

void check(bool ok, const juce::String& what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.toRawUTF8());
    std::fflush(stdout);
    if (!ok)
        ++failures;
}

void pump(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

juce::Image toImage(const xprobe::Pixels& pixels)
{
    juce::Image image(juce::Image::ARGB, std::max(1, pixels.width), std::max(1, pixels.height), true);
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            data.setPixelColour(x, y, juce::Colour(pixels.argb[static_cast<size_t>(y * pixels.width + x)]));
    return image;
}

juce::uint32 rgb(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y).getARGB() | 0xff000000u;
}

bool near(juce::uint32 a, juce::uint32 b, int tolerance)
{
    for (int shift = 0; shift <= 16; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) >
            tolerance)
            return false;
    return true;
}

// The share of the area's pixels that differ visibly (by more than 40 in a channel) between the
// two pictures, the second taken at an offset; every `step`th pixel is compared.
double difference(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, int dx = 0,
                  int dy = 0, int step = 1)
{
    int compared = 0, differing = 0;
    for (int y = area.getY(); y < area.getBottom(); y += step)
        for (int x = area.getX(); x < area.getRight(); x += step)
        {
            ++compared;
            if (!near(rgb(a, x, y), rgb(b, x + dx, y + dy), 40))
                ++differing;
        }
    return compared == 0 ? 1.0 : static_cast<double>(differing) / compared;
}

class Session
{
public:
    Session(const Options& o, juce::Image referenceImage) : options(o), reference(std::move(referenceImage))
    {
    }

    // Where the editor's top left corner is on the screen, once it shows (at most 20 s).
    bool findEditor()
    {
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            pump(200);
            for (const auto& w : xprobe::windowsOfAtLeast(editorWidth, editorHeight))
            {
                const auto shot = toImage(xprobe::capture(w.x, w.y, w.width, w.height));
                // A window decorated by its program holds the editor a little way in.
                double best = 1.0;
                juce::Point<int> at;
                for (int dy = 0; dy <= std::min(80, w.height - editorHeight); ++dy)
                    for (int dx = 0; dx <= std::min(40, w.width - editorWidth); ++dx)
                    {
                        const double d =
                            difference(reference, shot, {0, 0, editorWidth, editorHeight}, dx, dy, 9);
                        if (d < best)
                            best = d, at = {dx, dy};
                    }
                if (best < 0.05)
                {
                    origin = {w.x + at.x, w.y + at.y};
                    window = w;
                    return true;
                }
            }
        }
        return false;
    }

    juce::Image capture() const
    {
        return toImage(xprobe::capture(origin.x, origin.y, editorWidth, editorHeight));
    }

    void keep(const juce::String& name, const juce::Image& image) const
    {
        // Made in memory and written as the tools write their files: a file stream would pass over
        // a short last write, and a picture a person looks at must not be cut without a word.
        const auto file = juce::File(options.shots).getChildFile(name + ".png");
        juce::MemoryOutputStream bytes;
        std::string error;
        check(juce::PNGImageFormat().writeImageToStream(image, bytes) &&
                  writeFileReplacing(
                      file.getFullPathName().toStdString(),
                      std::string(static_cast<const char*>(bytes.getData()), bytes.getDataSize()), error),
              "the picture " + file.getFullPathName() + " is kept" + (error.empty() ? "" : ": " + error));
    }

    // Pictures of the editor until the condition holds of one, for at most 30 s: a loaded machine
    // may take its time to repaint. The last picture is kept under the name.
    juce::Image await(const juce::String& name, const std::function<bool(const juce::Image&)>& condition,
                      const juce::String& what)
    {
        juce::Image image;
        bool held = false;
        for (int attempt = 0; attempt < 600 && !held; ++attempt)
        {
            if (attempt > 0)
                pump(50);
            image = capture();
            held = condition(image);
        }
        keep(name, image);
        check(held, what);
        return image;
    }

    // Whether the preset bar shows what it shows in the picture of the initial patch.
    bool showsInitialPatch()
    {
        const juce::Rectangle<int> presetBar(240, 12, 300, 16);
        return eventually([&] { return difference(reference, capture(), presetBar) < 0.01; });
    }

    // Whether the condition comes to hold within 5 s.
    static bool eventually(const std::function<bool()>& condition)
    {
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            if (condition())
                return true;
            pump(50);
        }
        return condition();
    }

    void press(int x, int y)
    {
        xprobe::moveTo(origin.x + x, origin.y + y);
        pump(60);
        xprobe::button(true);
        pump(120);
    }

    void release()
    {
        xprobe::button(false);
        pump(250);
    }

    void click(int x, int y)
    {
        press(x, y);
        release();
    }

    void drag(int x, int y, int toY)
    {
        press(x, y);
        for (int step = 1; step <= 8; ++step)
        {
            xprobe::moveTo(origin.x + x, origin.y + y + (toY - y) * step / 8);
            pump(40);
        }
        release();
    }

    // Everything a user of the window does, with `host` hearing and reading the plug-in when it is
    // ours.
    void run(juce::AudioPluginInstance* host)
    {
        const juce::Rectangle<int> whole(0, 0, editorWidth, editorHeight);
        const juce::Rectangle<int> presetName(240, 12, 139, 16), keys(48, 397, 1000, 81);
        const auto nameOf = [presetName](const juce::Image& image)
        { return image.getClippedImage(presetName); };
        const auto likeReference = [this, whole](const juce::Image& image)
        { return difference(reference, image, whole) < 0.03; };
        const auto opened = await("editor", likeReference, "the window shows the product's editor");

        // The about box: the info button opens it over a dimmed window, a click beside it closes it.
        click(1028, 20);
        await(
            "about",
            [&](const juce::Image& image)
            {
                return near(rgb(image, 273, 258), panelColour, 6) &&
                       !near(rgb(image, 100, 600), rgb(opened, 100, 600), 4);
            },
            "the info button opens the about box");
        click(100, 600);
        await("about-closed", likeReference, "a click beside the about box closes it");

        // Next shows another preset's name, previous the first one's again.
        const auto initialName = nameOf(opened);
        const auto nameDiffers = [&](const juce::Image& name)
        {
            return [&, name](const juce::Image& image)
            { return difference(name, nameOf(image), name.getBounds()) > 0.02; };
        };
        const auto nameIs = [&](const juce::Image& name)
        {
            return [&, name](const juce::Image& image)
            { return difference(name, nameOf(image), name.getBounds()) < 0.01; };
        };
        click(448, 20);
        await("next", nameDiffers(initialName), "next loads another preset");
        click(408, 20);
        await("previous", nameIs(initialName), "previous goes back to the preset before");

        // Turning the swing knob marks the preset edited; the host sees the parameter move.
        juce::Array<float> before;
        if (host != nullptr)
            for (auto* parameter : host->getParameters())
                before.add(parameter->getValue());
        drag(708, 590, 540);
        const auto editedName =
            nameOf(await("edited", nameDiffers(initialName), "a knob turned marks the preset's name edited"));
        if (host != nullptr)
        {
            int moved = 0;
            for (int i = 0; i < before.size(); ++i)
                moved += host->getParameters()[i]->getValue() != before[i] ? 1 : 0;
            check(moved == 1, "the knob moves one host parameter (" + juce::String(moved) + ")");
        }

        // A style key held plays its phrase; the phrase it selects lights its key (the key itself
        // draws no press: the instrument's script chooses the phrase, on the audio thread).
        if (host != nullptr)
            check(peak(*host, 20) < 1.0e-4f, "the instrument is silent before a key is clicked");
        press(48 + 426 + 50, 397 + 60);
        if (host != nullptr)
        {
            const float heard = peak(*host, 90);
            check(heard > 0.01f,
                  "a style key clicked plays its phrase (peak " + juce::String(heard, 3) + ")");
        }
        const juce::Rectangle<int> styleKeys(426, 0, 574, keys.getHeight());
        const auto openedKeys = opened.getClippedImage(keys);
        await(
            "style-key",
            [&](const juce::Image& image)
            { return difference(openedKeys, image.getClippedImage(keys), styleKeys) > 0.001; },
            "the phrase of the style key clicked lights its key");
        release();

        // The first one-shot keys, each held, play their sounds once the phrase has rung out.
        if (host != nullptr)
        {
            peak(*host, 300);
            for (const auto& [note, x] : {std::pair{36, 20}, std::pair{38, 60}, std::pair{40, 100}})
            {
                press(48 + x, 397 + 60);
                const float heard = peak(*host, 30);
                release();
                check(heard > 0.01f, "one-shot key " + juce::String(note) +
                                         " clicked plays its sound (peak " + juce::String(heard, 3) + ")");
                peak(*host, 200);
            }
        }

        // "Save as..." opens the saver; a name typed and SAVE write the preset and close it. The
        // saver's margins lie over keys of the keyboard, which are light.
        const juce::Rectangle<int> saverPanel(368, 111, 360, 410);
        const auto beforeSaver = capture();
        keep("before-saver", beforeSaver);
        const auto plainPanel = [](const juce::Image& image)
        {
            return near(rgb(image, 388, 211), panelColour, 6) && near(rgb(image, 388, 440), panelColour, 6) &&
                   near(rgb(image, 700, 440), panelColour, 6);
        };
        check(!plainPanel(beforeSaver), "the saver is closed at first");
        click(576, 20);
        await(
            "saver",
            [&](const juce::Image& image)
            { return plainPanel(image) && difference(beforeSaver, image, saverPanel) > 0.1; },
            "Save as... opens the saver");
        click(548, 355);
        xprobe::type("Host Beat");
        pump(300);
        keep("saver-named", capture());
        click(628, 466);
        const auto saved = await(
            "saved",
            [&](const juce::Image& image) { return difference(beforeSaver, image, saverPanel) < 0.01; },
            "SAVE closes the saver");
        const juce::File presets(options.userPresets);
        check(eventually(
                  [&] {
                      return presets.findChildFiles(juce::File::findFiles, true, "Host Beat.patch").size() ==
                             1;
                  }),
              "the preset is written as Host Beat.patch under " + options.userPresets);
        check(difference(editedName, nameOf(saved), editedName.getBounds()) > 0.02,
              "the preset bar shows the saved preset");
        if (host != nullptr)
            check(currentPresetIs(*host, "User", "Host Beat"),
                  "the plug-in's state names Host Beat of User current");

        // The preset bar's name opens the preset menu, a window of its own under it.
        const auto windowsBefore = xprobe::windowsOfAtLeast(100, 40).size();
        click(309, 20);
        check(eventually([&] { return xprobe::windowsOfAtLeast(100, 40).size() > windowsBefore; }),
              "a click on the preset's name opens the preset menu");
        keep("menu", toImage(xprobe::capture(origin.x, origin.y, editorWidth, editorHeight)));
        xprobe::pressEscape();
        check(eventually([&] { return xprobe::windowsOfAtLeast(100, 40).size() == windowsBefore; }),
              "Escape closes the preset menu");
    }

    // Moves the editor's window so that its top left corner stands at the place on the screen, and
    // finds the editor there again.
    bool moveWindowTo(int x, int y)
    {
        xprobe::moveWindow(window, x, y);
        pump(300);
        return findEditor() && window.x == x && window.y == y;
    }

    // Every one-shot key clicked where it shows, each once the sound before has rung out, heard
    // through the ear: each must sound, and select its instrument (the name under the keyboard
    // changes from the one before's). The places are the keyboard's own: white keys low, where
    // only they are, black keys high.
    void clickEveryOneShotKey(JackEar& ear, const juce::String& where)
    {
        struct Key
        {
            int note, x, y;
        };
        const int keyboardX = 48, keyboardY = 397, low = 60, high = 18;
        // From the second key on to the first: the editor opens with the first selected.
        const Key keys[] = {{37, 36, high},  {38, 60, low},   {39, 83, high},  {40, 100, low},
                            {41, 140, low},  {42, 156, high}, {43, 184, low},  {44, 201, high},
                            {45, 228, low},  {46, 252, high}, {47, 268, low},  {48, 308, low},
                            {49, 324, high}, {50, 348, low},  {51, 371, high}, {36, 20, low}};
        const juce::Rectangle<int> nameArea(48, 506, 200, 22);
        auto before = capture().getClippedImage(nameArea);
        for (const auto& key : keys)
        {
            // Quiet first (at most 4 s), so that what is heard is this key's.
            for (int attempt = 0; attempt < 40; ++attempt)
            {
                ear.takePeak();
                pump(100);
                if (ear.takePeak() < 1.0e-3f)
                    break;
            }
            press(keyboardX + key.x, keyboardY + key.y);
            pump(250);
            release();
            const float heard = ear.takePeak();
            check(heard > 0.01f, "one-shot key " + juce::String(key.note) + " clicked " + where +
                                     " plays its sound (peak " + juce::String(heard, 3) + ")");
            // Names of neighbours may differ in their last digit only: any change counts.
            juce::Image name;
            check(eventually(
                      [&]
                      {
                          name = capture().getClippedImage(nameArea);
                          return difference(before, name, name.getBounds()) > 0.002;
                      }),
                  "one-shot key " + juce::String(key.note) + " clicked " + where + " selects its instrument");
            before = name;
        }
    }

    // The loudest sample over the blocks the host renders.
    static float peak(juce::AudioPluginInstance& plugin, int blocks)
    {
        juce::AudioBuffer<float> buffer(std::max(2, plugin.getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        float loudest = 0.0f;
        for (int i = 0; i < blocks; ++i)
        {
            buffer.clear();
            midi.clear();
            plugin.processBlock(buffer, midi);
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                loudest = std::max(loudest, buffer.getMagnitude(c, 0, buffer.getNumSamples()));
            pump(1);
        }
        return loudest;
    }

    // Whether the state the plug-in gives its host names the preset current. The processor's own
    // document is a JSON object inside the VST3 wrapper's chunks.
    static bool currentPresetIs(juce::AudioPluginInstance& plugin, const juce::String& category,
                                const juce::String& name)
    {
        juce::MemoryBlock state;
        plugin.getStateInformation(state);
        juce::String text;
        if (const auto xml =
                juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize())))
            if (auto* component = xml->getChildByName("IComponent"))
            {
                juce::MemoryBlock decoded;
                decoded.fromBase64Encoding(component->getAllSubText());
                text = decoded.toString();
            }
        if (text.isEmpty())
            text = state.toString();
        const auto start = text.indexOf("\"general_program_information\"");
        if (start < 0)
            return false;
        const auto open = text.indexOfChar(start, '{');
        const auto close = text.indexOfChar(open, '}');
        if (open < 0 || close < 0)
            return false;
        const auto information = juce::JSON::parse(text.substring(open, close + 1));
        return information["category"].toString() == category && information["name"].toString() == name;
    }

private:
    const Options& options;
    juce::Image reference;
    juce::Point<int> origin;
    xprobe::Window window;
};

bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a(argv[i]);
        if (a == "--window")
        {
            o.window = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const juce::String v(argv[++i]);
        if (a == "--vst3")
            o.vst3 = v;
        else if (a == "--reference")
            o.reference = v;
        else if (a == "--shots")
            o.shots = v;
        else if (a == "--user-presets")
            o.userPresets = v;
        else if (a == "--listen")
            o.listen = v;
        else
            return false;
    }
    return (o.window != o.vst3.isNotEmpty()) && o.reference.isNotEmpty() && o.shots.isNotEmpty() &&
           o.userPresets.isNotEmpty();
}

int run(const Options& o)
{
    const auto reference = juce::ImageFileFormat::loadFrom(juce::File(o.reference));
    if (!reference.isValid() || reference.getWidth() != editorWidth || reference.getHeight() != editorHeight)
    {
        std::fprintf(stderr, "tromlek-test-host: %s is no picture of the editor\n", o.reference.toRawUTF8());
        return 2;
    }
    juce::File(o.shots).createDirectory();
    if (!xprobe::open())
    {
        std::fprintf(stderr, "tromlek-test-host: no display with the XTEST extension\n");
        return 2;
    }
    Session session(o, reference);
    if (o.window)
    {
        check(session.findEditor(), "the editor shows in a window on the screen");
        if (failures == 0)
            session.run(nullptr);
        if (failures == 0 && o.listen.isNotEmpty())
        {
            JackEar ear;
            std::string error;
            check(ear.open(o.listen.toStdString(), error),
                  "the program's outputs are heard" + (error.empty() ? juce::String() : ": " + error));
            // Where the window opens, then at the screen's corners and between: a click lands on
            // the key under it wherever the window stands.
            session.clickEveryOneShotKey(ear, "where the window opened");
            const auto screen = xprobe::screenSize();
            for (const auto& [x, y] :
                 {std::pair{0, 0},
                  std::pair{screen.width - editorWidth - 2, screen.height - editorHeight - 28},
                  std::pair{75, 25}})
            {
                const auto where = "with the window at " + juce::String(x) + "," + juce::String(y);
                check(session.moveWindowTo(x, y),
                      "the window moves to " + juce::String(x) + "," + juce::String(y));
                session.clickEveryOneShotKey(ear, where);
            }
        }
        xprobe::close();
        return failures == 0 ? 0 : 1;
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, o.vst3);
    check(types.size() == 1, "the bundle holds one plug-in");
    if (types.isEmpty())
        return 1;
    juce::String error;
    auto plugin = format.createInstanceFromDescription(*types[0], 44100.0, 512, error);
    check(plugin != nullptr, "the plug-in loads" + (error.isEmpty() ? juce::String() : ": " + error));
    if (plugin == nullptr)
        return 1;
    plugin->enableAllBuses();
    plugin->prepareToPlay(44100.0, 512);

    // Opens the instance's editor in a window of the host's own, finds it on the screen, works it
    // and closes it again.
    const auto showEditor =
        [&](juce::AudioPluginInstance& instance, const juce::String& what, const std::function<void()>& work)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(instance.createEditorIfNeeded());
        check(editor != nullptr && editor->getWidth() == editorWidth && editor->getHeight() == editorHeight,
              "the plug-in has an editor of 1096 by 632");
        if (editor == nullptr)
            return;
        juce::Component window;
        window.setOpaque(true);
        window.setSize(editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible(*editor);
        window.setTopLeftPosition(0, 0);
        // JUCE asks a display without a window manager for atoms that only a window manager
        // makes; a plug-in that loaded and let go of JUCE's X code in this process has put back
        // Xlib's handler, which ends the program on such an error.
        xprobe::tolerateErrors();
        window.addToDesktop(0);
        window.setVisible(true);
        const bool shown = session.findEditor();
        check(shown, what);
        if (shown && work)
            work();
        window.removeChildComponent(editor.get());
        window.removeFromDesktop();
        editor.reset();
        pump(100);
    };
    showEditor(*plugin, "the editor shows in the host's window", [&] { session.run(plugin.get()); });

    // Closed and opened again while the host's audio thread plays the instrument.
    {
        std::atomic<bool> playing{true};
        std::atomic<int> blocks{0};
        std::thread audio(
            [&]
            {
                juce::AudioBuffer<float> buffer(std::max(2, plugin->getTotalNumOutputChannels()), 512);
                juce::MidiBuffer midi;
                for (int block = 0; playing.load(); ++block)
                {
                    buffer.clear();
                    midi.clear();
                    if (block % 16 == 0)
                        midi.addEvent(juce::MidiMessage::noteOn(1, 36 + block / 16 % 16, juce::uint8(100)),
                                      0);
                    plugin->processBlock(buffer, midi);
                    blocks.fetch_add(1);
                    // The pace of a sound card: a block of 512 frames at 44.1 kHz.
                    std::this_thread::sleep_for(std::chrono::milliseconds(11));
                }
            });
        for (int round = 1; round <= 3; ++round)
            showEditor(*plugin, "the editor opens again while audio plays (" + juce::String(round) + ")", {});
        const int before = blocks.load();
        check(Session::eventually([&] { return blocks.load() > before; }), "the audio thread still plays");
        playing = false;
        audio.join();
    }

    // A second instance in the same host has its own preset and its own editor.
    {
        auto second = format.createInstanceFromDescription(*types[0], 44100.0, 512, error);
        check(second != nullptr, "a second instance loads");
        if (second != nullptr)
        {
            second->enableAllBuses();
            second->prepareToPlay(44100.0, 512);
            check(Session::currentPresetIs(*second, "Presets", "DODODiDA") &&
                      Session::currentPresetIs(*plugin, "User", "Host Beat"),
                  "the second instance starts on the initial patch, the first keeps its own");
            showEditor(
                *second, "the second instance's editor shows",
                [&] { check(session.showsInitialPatch(), "the second editor shows its own initial patch"); });
            second->releaseResources();
        }
    }
    plugin->releaseResources();
    plugin.reset();
    xprobe::close();
    return failures == 0 ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o))
    {
        std::fprintf(
            stderr,
            "usage: tromlek-test-host --vst3 BUNDLE | --window [--listen PROGRAM] --reference EDITOR.png "
            "--shots DIR --user-presets DIR\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI gui;
    const int status = run(o);
    std::printf("%s\n", status == 0 ? "all checks held" : "some checks failed");
    return status;
}
