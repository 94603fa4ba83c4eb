/*
 * Backs the control tests with a scripted editor, hand-built mouse events and picture comparison.
 * The editor hands its scripts and a shared image set to the base through the overrides that the
 * base calls. The mouse helpers call a component's handlers directly, without a window or the
 * message queue, so a test has to keep the order of press, drag and release itself.
 */
#include "ControlTests.h"

namespace controltest
{
namespace
{
// Every editor of these tests shares one decoded set, as editors of one processor share its
// cache; decoding under the sanitizers takes a while.
const PluginEditorBase::ImageCache& decodedImages()
{
    // Filled on the first call and kept until the process ends; later calls return the same set.
    static const PluginEditorBase::ImageCache images = []
    {
        PluginEditorBase::ImageCache cache;
        PluginEditorBase::retrieveImagesFromResources(cache);
        return cache;
    }();
    return images;
}
} // namespace

ControlsEditor::ControlsEditor(PluginProcessorBase& processor, juce::StringArray scripts, bool suppress)
    : PluginEditorBase(processor, nullptr), scripts(std::move(scripts)), suppress(suppress)
{
    // Called here and not from the base's constructor, because only now do virtual calls reach
    // this class's overrides and are the scripts and the flag in place.
    setupUI();
}

ControlsEditor::~ControlsEditor() = default;

void ControlsEditor::retrieveAllImages(ImageCache& cache)
{
    // A cache that already holds images is left alone.
    if (cache.empty())
        cache = decodedImages();
}

void ControlsEditor::retrieveAllUIScripts(ScriptSet& set)
{
    set.clear();
    for (const auto& script : scripts)
        set.insert(script);
}

bool ControlsEditor::isTicked(const ITimerCallback* control) const
{
    return std::find(tickedControls.begin(), tickedControls.end(), control) != tickedControls.end();
}

bool ControlsEditor::isRetinaEnabled(const JSControlBase* control) const
{
    return std::find(retinaControls.begin(), retinaControls.end(), control) != retinaControls.end();
}

juce::String addControl(const juce::String& json)
{
    return "JSObject.addControl(" + json + ");\n";
}

juce::MouseEvent mouseEvent(juce::Component& component, juce::Point<float> position, int modifiers,
                            juce::Point<float> downAt, bool dragged)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position,
                            juce::ModifierKeys(modifiers), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component,
                            &component, juce::Time::getCurrentTime(), downAt, juce::Time::getCurrentTime(), 1,
                            dragged);
}

void press(juce::Component& component, float x, float y, int modifiers)
{
    component.mouseDown(mouseEvent(component, {x, y}, modifiers, {x, y}, false));
}

// Sends a single move, not a path. The starting point should be that of the press, since a handler
// may measure the distance from it.
void dragTo(juce::Component& component, float fromX, float fromY, float x, float y, int modifiers)
{
    component.mouseDrag(mouseEvent(component, {x, y}, modifiers, {fromX, fromY}, true));
}

// Gives its own position as the point of the press and is not marked as dragged, so the event's
// drag distance is zero even after dragTo.
void release(juce::Component& component, float x, float y, int modifiers)
{
    component.mouseUp(mouseEvent(component, {x, y}, modifiers, {x, y}, false));
}

void wheel(juce::Component& component, float deltaY)
{
    // Static, so the time goes on rising across tests: the first event is at 2 ms, the next at 3.
    static juce::int64 time = 1;
    // Each wheel event at a time of its own: the slider takes one movement per event time.
    const juce::Time when(++time);
    const auto event = juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {5.0f, 5.0f},
                                        juce::ModifierKeys(), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component,
                                        &component, when, {5.0f, 5.0f}, when, 0, false);
    juce::MouseWheelDetails details{};
    details.deltaY = deltaY;
    component.mouseWheelMove(event, details);
}

juce::Image picture(juce::Component& component, float scale)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, scale);
}

void paintEditorAt(PluginEditorBase& editor, float scale)
{
    // At least one pixel each way, so an editor without a size still gets a valid image. 800 by
    // 600 at scale 2 gives 1600 by 1200.
    juce::Image image(juce::Image::ARGB, juce::jmax(1, juce::roundToInt(editor.getWidth() * scale)),
                      juce::jmax(1, juce::roundToInt(editor.getHeight() * scale)), true);
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));
    editor.paint(g);
    uitest::drainMessages();
}

juce::Image frameOf(const EnhancedImage& strip, int frames, int frame)
{
    // Frames are stacked from the top and counted from 0. The strip's height should be a multiple
    // of the frame count, as the division drops any remainder: 720 / 10 = 72, so frame 3 starts at
    // 216.
    const int h = strip.getHeight() / frames;
    return strip.getImage().getClippedImage({0, frame * h, strip.getWidth(), h});
}

int differingPixels(const juce::Image& a, const juce::Image& b)
{
    // One more than the first image has pixels, which no real count can reach.
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return a.getWidth() * a.getHeight() + 1;
    int count = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            const int d = std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen()) +
                          std::abs(p.getBlue() - q.getBlue()) + std::abs(p.getAlpha() - q.getAlpha());
            // The differences of all four channels are added up: 6 in each makes 24 and passes, 25
            // counts as different.
            count += d > 24 ? 1 : 0;
        }
    return count;
}

GestureWatcher::GestureWatcher(juce::AudioProcessorParameter& parameter) : parameter(parameter)
{
    parameter.addListener(this);
}

GestureWatcher::~GestureWatcher()
{
    // The watcher holds only a reference, so the parameter has to outlive it.
    parameter.removeListener(this);
}
} // namespace controltest
