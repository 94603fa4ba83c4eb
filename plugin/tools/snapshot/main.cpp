// tromlek-snapshot: opens the editor on a processor with the given content, as a host would, and
// writes a PNG of the whole editor window, so that a person can look at it.
//
//   tromlek-snapshot --content FILE --out editor.png [--scale 2] [--set KEY=VALUE]... [--fallback]
//                    [--presets DIR]
//
// The processor finds its content through the per-user settings file, which this program points
// at a temporary folder. Presets installed on the machine stay out of the picture; --presets
// names a data folder holding ZAVU/PV-TOLLIS/Presets to use as the factory presets (the build's
// own, build*/presets), so that the editor opens on the initial patch. --set sets host parameters by key from
// their display text before the editor opens (as tromlek-render does). At --scale 2 the editor is drawn as on
// a double-resolution display, with the "@2x" images. --fallback shows the editor generated from the host
// parameters, as an editor whose UI script binds nothing shows it. The editor is drawn offscreen; it needs no
// window manager, and runs under Xvfb where there is no display.
#include "OutputFile.h"
#include "PluginEditorBase.h"
#include "PluginProcessorVE.h"
#include "StandardOutput.h"
#include "StopSignals.h"
#include "TemporaryPluginHome.h"
#include "state/Log.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
const char* const usageText =
    "usage: tromlek-snapshot --content FILE --out FILE.png [--scale 1|2] [--set KEY=VALUE ...] [--fallback] "
    "[--presets DIR]";

int fail(const juce::String& message)
{
    std::fprintf(stderr, "tromlek-snapshot: %s\n", message.toRawUTF8());
    return 1;
}

struct Options
{
    juce::String content, out;
    int scale = 1;
    juce::StringPairArray sets;
    bool fallback = false;
    juce::String presets;
};

bool parse(int argc, char** argv, Options& o, juce::String& error)
{
    for (int i = 1; i < argc; i += 2)
    {
        const juce::String a = argv[i];
        if (a == "--fallback")
        {
            o.fallback = true;
            --i;
            continue;
        }
        if (i + 1 >= argc)
            return error = a.startsWith("--") ? a + " needs a value" : "unexpected argument " + a, false;
        const juce::String v = argv[i + 1];
        if (a == "--content")
            o.content = v;
        else if (a == "--out")
            o.out = v;
        else if (a == "--presets")
            o.presets = v;
        else if (a == "--scale")
        {
            if (v != "1" && v != "2")
                return error = "--scale must be 1 or 2", false;
            o.scale = v.getIntValue();
        }
        else if (a == "--set")
        {
            if (!v.containsChar('=') || v.startsWithChar('='))
                return error = "--set takes KEY=VALUE, not " + v, false;
            o.sets.set(v.upToFirstOccurrenceOf("=", false, false),
                       v.fromFirstOccurrenceOf("=", false, false));
        }
        else
            return error = "unknown option " + a + "\n" + usageText, false;
    }
    if (o.content.isEmpty() || o.out.isEmpty())
        return error = usageText, false;
    return true;
}

// Until the product's own editor takes the processor's place, the framework's editor over the
// compiled-in UI script and resources.
class ScriptEditor final : public PluginEditorBase
{
public:
    explicit ScriptEditor(PluginProcessorBase& processor)
        : PluginEditorBase(processor, processor.getProgramManager())
    {
        setupUI();
    }
    void retrieveAllImages(ImageCache& cache) override { retrieveImagesFromResources(cache); }
    void retrieveAllFonts(FontMap& fonts) override { retrieveFontsFromResources(fonts); }
    void retrieveAllUIScripts(ScriptSet& scripts) override { retrieveUIScriptsFromResources(scripts); }
    bool suppressDefaultUI() override { return true; }
    bool needsScrolling(int) override { return false; }
};

// An editor whose UI scripts bind nothing, over the same resources: the fallback editor.
class FallbackEditor final : public PluginEditorBase
{
public:
    explicit FallbackEditor(PluginProcessorBase& processor)
        : PluginEditorBase(processor, processor.getProgramManager())
    {
        setupUI();
    }
    void retrieveAllImages(ImageCache& cache) override { retrieveImagesFromResources(cache); }
    void retrieveAllFonts(FontMap& fonts) override { retrieveFontsFromResources(fonts); }
    void retrieveAllUIScripts(ScriptSet& scripts) override { scripts.clear(); }
    bool needsScrolling(int) override { return false; }
};

void drainMessages()
{
    for (int i = 0; i < 10000 && juce::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

int run(int argc, char** argv)
{
    Options o;
    juce::String error;
    if (!parse(argc, argv, o, error))
        return fail(error);
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto contentFile = cwd.getChildFile(o.content);
    if (!contentFile.existsAsFile())
        return fail("cannot open content file " + o.content);
    const auto outFile = cwd.getChildFile(o.out);
    if (sameFile(outFile.getFullPathName().toStdString(), contentFile.getFullPathName().toStdString()))
        return fail("--out " + o.out + " is the content file; it would be overwritten");
    // The picture goes to a file of its own beside the target that replaces it only once complete:
    // a failed write leaves the old picture (or none) as it was. Made first, so that an output
    // that cannot be written is said before the editor is drawn.
    TemporaryOutput output;
    std::string outputError;
    if (!output.create(outFile.getFullPathName().toStdString(), outputError))
        return fail(outputError);

    // The content reaches the processor as in a host, through the per-user settings file; the
    // user's own settings and presets stay out of the picture.
    // The folder stays until the processor is gone: the editor's changes reach its settings.
    TemporaryPluginHome home("tromlek-snapshot", contentFile,
                             o.presets.isNotEmpty() ? cwd.getChildFile(o.presets) : juce::File());
    std::unique_ptr<juce::AudioProcessor> plugin = home.createProcessor();
    auto* processor = dynamic_cast<PluginProcessorVE*>(plugin.get());
    if (processor == nullptr || !processor->hasInstrument())
        return fail(o.content + " is no valid content file or lists no instrument");
    for (const auto& key : o.sets.getAllKeys())
    {
        const int index = processor->getParameterIndex(key);
        if (index < 0)
            return fail("no parameter " + key);
        auto* parameter = processor->getDSPParameter(index);
        parameter->setValueNotifyingHost(parameter->getValueForText(o.sets[key]));
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
    // As a host's wrapper does: the processor lets go of its editor before the editor goes.
    const auto close = [&]
    {
        if (editor != nullptr)
            processor->editorBeingDeleted(editor.get());
        editor.reset();
    };
    if (o.fallback)
    {
        close();
        editor = std::make_unique<FallbackEditor>(*processor);
    }
    else if (dynamic_cast<PluginEditorBase*>(editor.get()) == nullptr)
    {
        close();
        editor = std::make_unique<ScriptEditor>(*processor);
    }
    auto* base = dynamic_cast<PluginEditorBase*>(editor.get());
    // A few ticks, as after the window opened: controls follow the parameters, posted work runs.
    const auto settle = [&]
    {
        for (int i = 0; i < 3; ++i)
        {
            base->timerCallback();
            drainMessages();
        }
    };
    settle();
    auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, static_cast<float>(o.scale));
    if (o.scale == 2)
    {
        // The first picture at twice the scale switched the controls to the double-resolution
        // images; the second shows them.
        settle();
        image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 2.0f);
    }
    const int width = editor->getWidth(), height = editor->getHeight();
    close();
    plugin.reset();
    home.remove();

    if (width <= 0 || height <= 0)
        return fail("the editor has no size");
    juce::MemoryOutputStream bytes;
    if (!juce::PNGImageFormat().writeImageToStream(image, bytes))
        return fail("cannot make a PNG of the editor");
    const auto* data = static_cast<const char*>(bytes.getData());
    for (size_t done = 0, size = bytes.getDataSize(); done < size;)
    {
        const ssize_t n = ::write(output.descriptor(), data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(output.writeFailure(n < 0 ? errno : ENOSPC));
        done += static_cast<size_t>(n);
    }
    if (!output.commit(outputError))
        return fail(outputError);
    // The file is in place: a report that cannot be written is said but does not undo it.
    std::string reportError;
    if (!StandardOutput::report("wrote " + escapeControls(o.out.toStdString()) + ": the editor, " +
                                    std::to_string(width) + " by " + std::to_string(height) + " points, at " +
                                    std::to_string(o.scale) + "x (" + std::to_string(image.getWidth()) +
                                    " by " + std::to_string(image.getHeight()) + " pixels)",
                                reportError))
        fail(reportError);
    return 0;
}
} // namespace

static void quiet(const char*) {}

int main(int argc, char** argv)
{
    // Before anything is written: a stopped snapshot leaves no half-written picture behind.
    StopSignals::install();
    StandardOutput::install();
    // Failures are reported in one line each; the engine's progress lines would bury them.
    setLogSink(quiet);
    juce::ScopedJuceInitialiser_GUI juce;
    return run(argc, argv);
}
