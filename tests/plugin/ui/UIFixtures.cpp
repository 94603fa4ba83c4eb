/*
 * Builds what the UI tests run on: a processor whose parameters come from a table, an editor fed
 * with scripts, and four small controls. The specs become DSPParameter objects in the processor,
 * while the editor's overrides hand scripts and a shared set of decoded images to its base class.
 * Registrars tie script type names to factories, which construct a control and then call setup()
 * on it. Both constructors fill their own members first and start the base's set-up from the body,
 * because the overrides read those members.
 */
#include "UIFixtures.h"

namespace uitest
{
// One count for the whole process, raised and lowered by the boxes of every editor, so it returns
// to its earlier value only once the boxes made since are destroyed.
int FixtureBox::alive = 0;

// The order of the entries matters, since retrieveAllDspParameters numbers parameters in this
// order. The list holds 14 single entries, 5 for each of 16 instruments, then 17 that are neither
// automatable nor flagged: 111 in all.
std::vector<ParameterSpec> productParameters()
{
    std::vector<ParameterSpec> specs = {
        {"kit", 0, 4, 5},
        {"character", 0, 5, 6},
        {"characteramount", 0, 100, 0, 0, "%"},
        {"special", -6, 6, 13},
        {"filter", -100, 100, 201},
        {"reverb", 0, 100, 101, 0, "%"},
        {"phrase", -1, 23, 25, -1},
        {"pitchwheel", -8192, 8191},
        {"modhwheel", 0, 127},
        {"latch", 0, 1, 2},
        {"speed", 0, 2, 3, 1},
        {"swing", 0, 100, 101, 0, "%"},
        {"volume", 0, 1000, 101, 630},
        {"style", 0, 2, 3},
    };
    for (int i = 1; i <= 16; ++i)
    {
        const juce::String n(i);
        specs.push_back({"volume" + n, 0, 1000, 101, 500});
        specs.push_back({"tune" + n, -1200, 1200, 25, 0, "st"});
        specs.push_back({"decay" + n, 0, 1000, 101, 1000});
        specs.push_back({"mute" + n, 0, 1, 2});
        specs.push_back({"solo" + n, 0, 1, 2});
    }
    specs.push_back({"phraseinque", -1, 23, 25, -1, {}, false, 0});
    for (int i = 1; i <= 16; ++i)
        specs.push_back({"solostate" + juce::String(i), 0, 1, 2, 0, {}, false, 0});
    return specs;
}

FixtureProcessor::FixtureProcessor(std::vector<ParameterSpec> parameterSpecs)
    : specs(std::move(parameterSpecs))
{
    // Must run from this body: during the base constructor a virtual call would not reach
    // retrieveAllDspParameters here, and specs would not exist yet.
    initializeAllParameters();
    initializeMidiLearn();
}

FixtureProcessor::~FixtureProcessor() = default;

void FixtureProcessor::retrieveAllDspParameters()
{
    for (const auto& entry : specs)
    {
        // The callback captures this processor, so a parameter must not report a change after the
        // processor is gone.
        auto parameter = std::make_unique<DSPParameter>(this, entry.key, [this](DSPParameter* p)
                                                        { updateDSPValueAndAddToChangeSet(p); });
        parameter->name = entry.key.substring(0, 1).toUpperCase() + entry.key.substring(1);
        parameter->unit = entry.unit;
        parameter->minValue = entry.minValue;
        parameter->maxValue = entry.maxValue;
        parameter->resolution = entry.resolution;
        parameter->initValue = entry.initValue;
        parameter->automatable = entry.automatable;
        parameter->flags = entry.flags;
        // The index is the number of parameters already held, so it has to be read before
        // addDSPParameter below.
        parameter->index = static_cast<int>(dspParameters.size());
        // Converted only after range and resolution are set on the same object. The result serves
        // as both the default and the current value, so a new parameter starts at its default.
        const float normalised = parameter->calculateDSPValue(entry.initValue);
        parameter->defaultValue = normalised;
        parameter->storeValue(normalised);
        addDSPParameter(std::move(parameter));
    }
}

namespace
{
// Decoding every image takes a while under the sanitizers: every fixture editor shares one
// decoded set, as editors of one processor share its cache.
const PluginEditorBase::ImageCache& decodedImages()
{
    // The lambda runs on the first call only, and later calls return a reference to the same
    // cache, which lives until the process ends.
    static const PluginEditorBase::ImageCache images = []
    {
        PluginEditorBase::ImageCache cache;
        PluginEditorBase::retrieveImagesFromResources(cache);
        return cache;
    }();
    return images;
}
} // namespace

FixtureEditor::FixtureEditor(PluginProcessorBase& processor, juce::StringArray scripts,
                             ProgramManagerBase* programs, bool suppress, int displayHeight)
    : PluginEditorBase(processor, programs), scripts(std::move(scripts)), suppress(suppress),
      displayHeight(displayHeight)
{
    // Comes last because the overrides for scripts, default UI and display height read the members
    // initialised above.
    setupUI();
}

FixtureEditor::~FixtureEditor() = default;

void FixtureEditor::retrieveAllImages(ImageCache& cache)
{
    // A filled cache is left alone, so imagesDecoded stays 0 for an editor that finds one. The
    // counter tells how often this editor filled a cache, even when decodedImages had its set
    // ready.
    if (!cache.empty())
        return;
    ++imagesDecoded;
    cache = decodedImages();
}

void FixtureEditor::retrieveAllUIScripts(ScriptSet& set)
{
    set.clear();
    // With no scripts given, the set is filled from the resources and the loop below has nothing
    // to add.
    if (scripts.isEmpty())
        retrieveUIScriptsFromResources(set);
    for (const auto& script : scripts)
        set.insert(script);
}

namespace
{
template <typename Control>
juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* p, DSPParameter* d)
{
    // setup() waits until the object is complete, because the control's own overrides cannot be
    // reached from its base constructor. Nothing here deletes the control; it passes to the
    // caller.
    auto* control = new Control(editor, p, d);
    control->setup();
    return control;
}

// Boxes need their own factory, as their constructor takes no parameter; one that is passed in is
// ignored.
juce::Component* createBox(PluginEditorBase* editor, juce::DynamicObject* p, DSPParameter*)
{
    auto* control = new FixtureBox(editor, p);
    control->setup();
    return control;
}

// These objects register their types while statics are initialised, so no test has to call
// anything first.
const Registrar knobRegistrar("fixture_knob", create<FixtureKnob>);
const Registrar toggleRegistrar("Fixture Toggle", create<FixtureToggle>);
const Registrar textRegistrar("fixture_text", create<FixtureText>);
const Registrar boxRegistrar("fixture_box", createBox);

void placeFrom(juce::Component& component, juce::DynamicObject& properties)
{
    // A missing property converts to 0, so an entry without a width gives a control of zero width.
    component.setBounds(properties.getProperty("x"), properties.getProperty("y"),
                        properties.getProperty("width"), properties.getProperty("height"));
}
} // namespace

FixtureKnob::FixtureKnob(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter)
    : JSControlBase(editor, properties, parameter), listener(editor->getValueUpdateCallback())
{
    setSliderStyle(juce::Slider::RotaryVerticalDrag);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    if (parameter != nullptr)
    {
        // The range goes first because a slider clips its value to the current range: 500 would
        // become 10 under JUCE's default of 0 to 10. The listener is added last, after these
        // initial settings.
        setRange(parameter->getMinValue(), parameter->getMaxValue());
        setValue(parameter->currentUIValue(), juce::dontSendNotification);
    }
    addListener(&listener);
}

void FixtureKnob::applyProperties()
{
    placeFrom(*this, *scriptProperties);
    // A missing or zero frame count becomes 1, which keeps frames - 1 in paint from going
    // negative.
    frames = juce::jmax(
        1, static_cast<int>(scriptProperties->getProperty("images").getProperty("sprite_frames", 1)));
    reLookupImages();
    editor->registerRetinaEnabledControl(this);
}

void FixtureKnob::reLookupImages()
{
    ++lookups;
    sprite = editor->lookupImage(
        scriptProperties->getProperty("images").getProperty("file_name_sprite", {}).toString());
}

void FixtureKnob::paint(juce::Graphics& g)
{
    // An empty range is refused here because the frame index divides by its length.
    if (sprite == nullptr || !sprite->isValid() || getMaximum() <= getMinimum())
        return;
    // Spreads the range over the frames: with 3 frames and a range of 0 to 1000, 500 gives 2 * 500
    // / 1000 = frame 1, and 1000 gives the last, frame 2.
    const int index =
        juce::roundToInt((frames - 1) * (getValue() - getMinimum()) / (getMaximum() - getMinimum()));
    // Source rows are counted in image pixels: a knob 40 high with a double-resolution strip takes
    // 80 rows, so frame 3 starts at row 240.
    const int frameHeight = getHeight() * (sprite->isDoubleResolution() ? 2 : 1);
    g.drawImage(*sprite, 0, 0, getWidth(), getHeight(), 0, index * frameHeight, sprite->getWidth(),
                frameHeight);
}

void FixtureKnob::mouseDown(const juce::MouseEvent& event)
{
    // A click that opens the context menu stops here, so it neither grabs the control nor starts a
    // drag.
    if (triggerContextMenu(event))
        return;
    handleUserGrabsControl();
    juce::Slider::mouseDown(event);
}

void FixtureKnob::mouseUp(const juce::MouseEvent& event)
{
    handleUserReleasesControl();
    juce::Slider::mouseUp(event);
}

FixtureToggle::FixtureToggle(PluginEditorBase* editor, juce::DynamicObject* properties,
                             DSPParameter* parameter)
    : JSControlBase(editor, properties, parameter), listener(editor->getValueUpdateCallback())
{
    if (properties != nullptr && properties->hasProperty("ui_state_trigger"))
        setupStateTriggers(properties->getProperty("ui_state_trigger"));
    addListener(&listener);
}

void FixtureToggle::applyProperties()
{
    placeFrom(*this, *scriptProperties);
}

void FixtureToggle::update(float value)
{
    // Values from 0.5 up count as on. The button's listener is not notified, so a value coming
    // from the parameter is not sent back to it; the state change is triggered by hand instead.
    setToggleState(value >= 0.5f, juce::dontSendNotification);
    triggerUIStateChanges();
}

void FixtureToggle::triggerUIStateChanges()
{
    if (!hasStateTriggers())
        return;
    const auto& states = getTriggerStates();
    // With a single state, on and off both select it; a second state is used only when the button
    // is on.
    const auto state = getToggleState() ? states[states.size() > 1 ? 1 : 0] : states[0];
    editor->getUIStateChangeCallback()(getTriggerGroup(), state, true);
}

void FixtureToggle::setPersistedValue(const juce::var& value)
{
    // Anything but a bool leaves the button as it is. Unlike update, this does not trigger the UI
    // state change.
    if (value.isBool())
        setToggleState(static_cast<bool>(value), juce::dontSendNotification);
}

void FixtureText::applyProperties()
{
    placeFrom(*this, *scriptProperties);
}

void FixtureBox::applyProperties()
{
    placeFrom(*this, *scriptProperties);
}

juce::DynamicObject::Ptr entry(const juce::String& json)
{
    // Text that does not parse, or is not a JSON object, gives a null pointer. The returned Ptr
    // takes its reference before parsed is destroyed, which keeps the object alive.
    const auto parsed = juce::JSON::parse(json);
    return parsed.getDynamicObject();
}
} // namespace uitest
