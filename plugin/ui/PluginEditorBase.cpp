/*
 * Turns the plugin's scripts into a live editor window and keeps it in step with the processor.
 * setupUI loads images, fonts and scripts, runs the scripts to get control records, sizes the
 * window and adds the controls, sorted into those bound to a parameter and those without one. From
 * then on a timer pushes changed parameters to the bound controls, while the value callback
 * carries user input the other way. The editor deletes the controls itself, and several lists hold
 * raw pointers to them, so removal has to keep these in step.
 */
#include "PluginEditorBase.h"

#include "DSPParameter.h"
#include "JSControlBase.h"
#include "PluginProcessorBase.h"
#include "ProgramManagerBase.h"
#include "ResourceNames.h"
#include "ResourceTables.h"
#include "UICallbackMessage.h"

#include <limits>

namespace
{
template <typename Table> void decodeInto(const Table& table, PluginEditorBase::ImageCache& cache)
{
    for (const auto& [key, record] : table)
    {
        const auto image = juce::ImageFileFormat::loadFrom(record.data, static_cast<size_t>(record.size));
        // The "@2x" in a key marks a double-resolution image. An entry already under the same key
        // is replaced.
        cache[juce::String(key)] = EnhancedImage(image, juce::String(key).contains("@2x"));
    }
}
} // namespace

PluginEditorBase::PluginEditorBase(PluginProcessorBase& processor, ProgramManagerBase* programManager)
    : juce::AudioProcessorEditor(processor), processor(processor),
      actionListener(std::make_unique<JSActionListener>(this)), programManager(programManager)
{
    setSize(0, 0);
    // Every 50 ms, so about 20 ticks a second.
    startTimer(50);
    // Notifications posted while this editor lived but delivered after it closed reach nothing.
    processor.getMidiLearnManager().setMidiLearnedCallback(
        [safe = juce::Component::SafePointer<PluginEditorBase>(this)](int index)
        {
            if (safe == nullptr || !safe->ccAssignmentsShown)
                return;
            // Several controls may share one parameter, so each match for the index is refreshed.
            const auto range = safe->boundControls.equal_range(index);
            for (auto it = range.first; it != range.second; ++it)
                if (auto* control = dynamic_cast<JSControlBase*>(it->second.control))
                    control->updateCcAssignment();
        });
}

PluginEditorBase::~PluginEditorBase()
{
    // The order of this teardown matters. Open menus go first, values are read while the controls
    // still exist, and the action listener is freed only after the controls that hold a pointer to
    // it.
    juce::PopupMenu::dismissAllActiveMenus();
    contextMenu = juce::PopupMenu();

    // Unbound controls keep their values in the processor until the next editor.
    processor.controlValues.clear();
    for (const auto& record : unboundControls)
        if (auto* control = dynamic_cast<JSControlBase*>(record.control))
        {
            const auto value = control->getValueToPersist();
            const auto id = record.control->getComponentID();
            // The component ID is the key under which addControls finds the value again, so a
            // control without one cannot be remembered.
            if (!value.isVoid() && id.trim().isNotEmpty())
                processor.controlValues[id] = value;
        }

    infoLabel.reset();
    removeAllUIControls();
    // The manager belongs to the processor and outlives this editor, so it must not keep the
    // callback.
    processor.getMidiLearnManager().setMidiLearnedCallback({});
    actionListener.reset();
    stopTimer();
}

void PluginEditorBase::retrieveImagesFromResources(ImageCache& cache)
{
    // setupUI passes the processor's cache, which survives the editor: reopening the window finds
    // it filled and skips the decoding.
    if (cache.empty())
        decodeInto(Images::Lookup, cache);
}

void PluginEditorBase::retrieveFontsFromResources(FontMap& fontMap)
{
    fontMap.clear();
    // Data that yields no typeface gets no entry, and lookupFont then returns null for that name.
    for (const auto& [key, record] : Fonts::Lookup)
        if (auto face =
                juce::Typeface::createSystemTypefaceFor(record.data, static_cast<size_t>(record.size)))
            fontMap[juce::String(key)] = juce::Font(face);
}

void PluginEditorBase::retrieveUIScriptsFromResources(ScriptSet& scripts)
{
    scripts.clear();
    // The script is read up to its terminating zero, so the data must end with one.
    for (const auto& [key, record] : Scripts::Lookup)
        scripts.insert(juce::String::fromUTF8(record.data));
}

void PluginEditorBase::loadDefaultUIBinData()
{
    // Adds to the cache without emptying it, so pointers handed out for other images are not
    // cleared away.
    if (imageCache != nullptr)
        decodeInto(DefaultUI::Lookup, *imageCache);
}

EnhancedImage* PluginEditorBase::lookupImage(const juce::String& name)
{
    if (imageCache == nullptr)
        return nullptr;
    // At double resolution the "@2x" twin is preferred, with the plain image as fallback. The
    // pointer returned refers to the cache entry itself and is valid only as long as that entry.
    if (doubleResolution)
    {
        const auto twin = imageCache->find(ResourceNames::normaliseImageName(ResourceNames::twinName(name)));
        if (twin != imageCache->end())
            return &twin->second;
    }
    const auto found = imageCache->find(ResourceNames::normaliseImageName(name));
    return found != imageCache->end() ? &found->second : nullptr;
}

juce::Font* PluginEditorBase::lookupFont(const juce::String& name)
{
    const auto found = fonts.find(ResourceNames::normaliseName(name));
    return found != fonts.end() ? &found->second : nullptr;
}

void PluginEditorBase::registerAllwaysUpdateUIControl(ITimerCallback* control)
{
    tickedControls.push_back(control);
}

void PluginEditorBase::registerRetinaEnabledControl(JSControlBase* control)
{
    retinaControls.push_back(control);
}

JSListenerBase::ValueUpdateCallback PluginEditorBase::getValueUpdateCallback()
{
    // The callback captures this editor, so whatever holds it must not call it after the editor is
    // gone.
    return [this](int index, float value)
    {
        auto* parameter = processor.getDSPParameter(index);
        if (parameter == nullptr)
            return;
        const float normalised = parameter->calculateDSPValue(value);
        // Only automatable parameters report the change to the host; the others are set directly.
        // Both take the normalised value.
        if (parameter->isAutomatable())
            parameter->setValueNotifyingHost(normalised);
        else
            parameter->setValue(normalised);
        updateParamInfoLabel(parameter);
    };
}

PluginEditorBase::UIStateCallback PluginEditorBase::getUIStateChangeCallback()
{
    return [this](const juce::String& group, const juce::String& state, bool persist)
    { handleUIStateChange(group, state, persist); };
}

KeyboardStateManager& PluginEditorBase::getKeyboardStateManager(JSKeyboard*)
{
    return processor.getKeyboardStateManager();
}

int PluginEditorBase::getAssignedCC(int index)
{
    return processor.getMidiLearnManager().getAssignedCC(index);
}

void PluginEditorBase::programRestored()
{
    // Restoring a preset leaves its edited flag to the preset manager, which clears it.
}

// The steps depend on each other: controls look up images and fonts while the scripts run, the
// scripts supply the global properties applied next, and those decide whether a scrolling
// container exists before controls are put into it.
void PluginEditorBase::setupUI()
{
    imageCache = &processor.imageCache;
    retrieveAllImages(*imageCache);
    retrieveAllFonts(fonts);
    retrieveAllUIScripts(uiScripts);

    const auto controls = getUIDataFromJS();
    applyProperties();
    addControls(controls);
    // Only controls with a parameter count here: a script that makes nothing but unbound ones
    // still gets the default interface added, unless that is suppressed.
    if (boundControls.empty() && !suppressDefaultUI())
    {
        loadDefaultUIBinData();
        addControls(generateDefaultUI());
    }
    // The hooks wait until every control has its parent, so that a hook can find the others in
    // place.
    for (const auto& record : unboundControls)
        if (auto* control = dynamic_cast<JSControlBase*>(record.control))
            control->afterAddHook();
    for (const auto& [index, record] : boundControls)
        if (auto* control = dynamic_cast<JSControlBase*>(record.control))
            control->afterAddHook();
    recallUIState();
    setupParamInfoLabel();
    programRestored();
}

std::vector<jsUIControl> PluginEditorBase::getUIDataFromJS()
{
    JSMuncher muncher(this);
    std::vector<jsUIControl> controls;
    bool failed = false;
    // The first script that fails ends the run, and the controls of earlier scripts are discarded
    // with its own.
    for (const auto& script : uiScripts)
        if (muncher.eatThis(script, controls, globalProperties, uiStateGroups).failed())
        {
            failed = true;
            break;
        }
    if (!failed)
        return controls;
    // None of the controls made so far is ever shown: they are deleted, and taken out of the
    // state groups first, which would otherwise switch the visibility of freed components.
    for (const auto& record : controls)
    {
        for (auto& [name, group] : uiStateGroups)
            group.forget(record.control);
        if (auto* control = dynamic_cast<JSControlBase*>(record.control))
        {
            // A control can be its own look-and-feel, as the slider is, so it has to let go of it
            // before being destroyed.
            control->detachLookAndFeel();
            // Controls enter this list and the ticked one while being built, so both must forget
            // them or a later pass would reach freed memory.
            retinaControls.erase(std::remove(retinaControls.begin(), retinaControls.end(), control),
                                 retinaControls.end());
        }
        if (auto* ticked = dynamic_cast<ITimerCallback*>(record.control))
            tickedControls.erase(std::remove(tickedControls.begin(), tickedControls.end(), ticked),
                                 tickedControls.end());
        delete record.control;
    }
    return {};
}

void PluginEditorBase::applyProperties()
{
    int width = getWidth(), height = getHeight();
    // The margin starts from its default on each call, while width and height start from the
    // current size, so a script may leave any of them out.
    hostMargin = 128;
    for (const auto& [name, value] : globalProperties)
    {
        if (name == "width")
            width = static_cast<int>(value);
        else if (name == "height")
            height = static_cast<int>(value);
        else if (name == "host_margin_y")
            hostMargin = static_cast<int>(value);
        else if (name == "contextmenu_enabled")
            contextMenuEnabled = static_cast<bool>(value);
    }
    if (viewport != nullptr && scrollContent != nullptr)
    {
        viewport->setSize(width, viewport->getHeight());
        scrollContent->setSize(width, scrollContent->getHeight());
    }
    // The width is set first because setupScrolling takes it from the window; the height waits for
    // the scrolling decision.
    setSize(width, getHeight());
    if (needsScrolling(height))
        setupScrolling(height);
    else
        setSize(getWidth(), height);
}

int PluginEditorBase::getDisplayAreaHeight()
{
    // Without any display (a headless host) there is nothing to fit into.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds()))
        return display->userArea.getHeight();
    // Half the largest int still acts as unlimited, and leaves headroom for subtracting a
    // moderately negative margin without overflow.
    return std::numeric_limits<int>::max() / 2;
}

bool PluginEditorBase::needsScrolling(int height)
{
    // With 900 pixels of display and a margin of 128, 772 remain: a height of 772 still fits, 773
    // scrolls.
    return getDisplayAreaHeight() - hostMargin < height;
}

void PluginEditorBase::setupScrolling(int height)
{
    const int visible = getDisplayAreaHeight() - hostMargin;
    auto content = std::make_unique<juce::Label>();
    content->setBounds(0, 0, getWidth(), height);
    viewport = std::make_unique<juce::Viewport>();
    viewport->setBounds(0, 0, getWidth(), visible);
    // Neither bar is shown, but vertical scrolling by the mouse wheel stays possible.
    viewport->setScrollBarsShown(false, false, true, false);
    addAndMakeVisible(viewport.get());
    addAndMakeVisible(content.get());
    setSize(getWidth(), juce::jmin(height, visible));
    // The raw pointer is taken before release() empties the unique_ptr. The viewport then owns the
    // content, and scrollContent only refers to it.
    scrollContent = content.get();
    viewport->setViewedComponent(content.release(), true);
}

juce::Component* PluginEditorBase::getMainControlContainer()
{
    if (viewport != nullptr && scrollContent != nullptr)
        return scrollContent;
    return this;
}

void PluginEditorBase::addControls(const std::vector<jsUIControl>& controls)
{
    for (const auto& record : controls)
    {
        // A parameter key files the control under its parameter's index, where the timer looks it
        // up; the rest go on the unbound list and get back the value saved by the previous editor.
        if (record.paramKey.isNotEmpty())
            boundControls.emplace(processor.getParameterIndex(record.paramKey), record);
        else
        {
            unboundControls.push_back(record);
            const auto id = record.control->getComponentID();
            if (const auto stored = processor.controlValues.find(id);
                id.isNotEmpty() && stored != processor.controlValues.end())
                if (auto* control = dynamic_cast<JSControlBase*>(record.control))
                    control->setPersistedValue(stored->second);
        }
        // The parent must come earlier in the list, since only controls already added can be
        // found. An empty or unknown path puts the control in the main container.
        auto* parent = findChildWithIDRecursive(record.parentPath);
        (parent != nullptr ? parent : getMainControlContainer())->addAndMakeVisible(record.control);
    }
}

void PluginEditorBase::removeAllUIControls()
{
    const auto remove = [](juce::Component* component)
    {
        // Needed before the delete, because a control may be the look-and-feel it uses itself.
        if (auto* control = dynamic_cast<JSControlBase*>(component))
            control->detachLookAndFeel();
        delete component;
    };
    // Children before their parents: the later a control was added, the deeper it may lie.
    for (auto it = unboundControls.rbegin(); it != unboundControls.rend(); ++it)
        remove(it->control);
    unboundControls.clear();
    // The pointers are copied out so that the map is already empty when the bound controls are
    // destroyed.
    std::vector<juce::Component*> bound;
    for (const auto& [index, record] : boundControls)
        bound.push_back(record.control);
    boundControls.clear();
    for (auto* component : bound)
        remove(component);
    tickedControls.clear();
    retinaControls.clear();
    uiStateGroups.clear();
    // Deletes the scrolled content too, so the pointer to it is cleared right after. The controls
    // inside were deleted above.
    viewport.reset();
    scrollContent = nullptr;
    removeAllChildren();
}

juce::Component* PluginEditorBase::findChildWithIDRecursive(const juce::String& path)
{
    auto* container = getMainControlContainer();
    juce::Component* current = container;
    if (path.isNotEmpty())
    {
        juce::StringArray pieces;
        pieces.addTokens(path, "/", {});
        // Each piece is sought only among the direct children of the one before: "a/b" finds "b"
        // inside "a", not elsewhere. The first match wins, and a missing piece ends the search.
        for (const auto& piece : pieces)
        {
            juce::Component* next = nullptr;
            for (auto* child : current->getChildren())
                if (child->getComponentID() == piece)
                {
                    next = child;
                    break;
                }
            if (next == nullptr)
                return nullptr;
            current = next;
        }
    }
    // An empty path never leaves the container and gives null, which callers take as having no
    // specific parent.
    return current == container ? nullptr : current;
}

void PluginEditorBase::registerAction(const jsUIControl& record, juce::DynamicObject::Ptr action)
{
    auto* control = dynamic_cast<JSControlBase*>(record.control);
    if (control == nullptr)
        return;
    control->setAction(action);
    // A combo box acts when its selection changes, other controls on mouse events; false leaves
    // out events from their nested children.
    if (auto* box = dynamic_cast<juce::ComboBox*>(record.control))
        box->addListener(actionListener.get());
    else
        record.control->addMouseListener(actionListener.get(), false);
}

void PluginEditorBase::timerCallback()
{
    if (firstTickPending)
    {
        // Cleared even when the window is not showing, so focus is requested at most once and not
        // taken from the user later.
        firstTickPending = false;
        if (isShowing())
            grabKeyboardFocus();
    }
    // A program change the audio thread applied: its preset becomes current, the browser shows it.
    if (programManager != nullptr)
        programManager->takeAppliedProgramChange();
    // These controls tick every time, whether or not a parameter changed.
    for (auto* control : tickedControls)
        control->timerCallback();
    for (const int index : processor.getChangeSet())
    {
        const auto range = boundControls.equal_range(index);
        for (auto it = range.first; it != range.second; ++it)
        {
            auto* control = dynamic_cast<JSControlBase*>(it->second.control);
            if (control == nullptr)
                continue;
            // The control's own parameter takes precedence; the lookup by index serves controls
            // that hold none.
            auto* parameter =
                control->getDspParam() != nullptr ? control->getDspParam() : processor.getDSPParameter(index);
            if (parameter == nullptr)
                continue;
            if (control->isTextual())
                control->update(parameter->getText());
            else
                control->update(parameter->currentUIValue());
        }
    }
}
