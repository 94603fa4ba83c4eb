/*
 * Draws a toggle button as one of four sprite frames, picked from its on state and whether it is
 * held down; everything else comes from the base toggle.
 */
#include "JSTromlekToggle.h"

#include "EnhancedImage.h"

Registrar JSTromlekToggle::registrar("4StateToggle", JSTromlekToggle::create);

JSTromlekToggle::JSTromlekToggle(PluginEditorBase* editor, juce::DynamicObject* properties,
                                 DSPParameter* parameter)
    : JSToggle(editor, properties, parameter)
{
}

JSTromlekToggle::~JSTromlekToggle() = default;

juce::Component* JSTromlekToggle::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                         DSPParameter* parameter)
{
    auto* toggle = new JSTromlekToggle(editor, properties, parameter);
    toggle->setup();
    return toggle;
}

void JSTromlekToggle::paintButton(juce::Graphics& g, bool, bool down)
{
    if (sprite == nullptr || !sprite->isValid())
        return;
    const int frameHeight = sprite->getHeight() / 4;
    // With a sprite 400 pixels high, on and held down is frame 1, so rows 100 to 199 are stretched
    // over the button.
    g.drawImage(*sprite, 0, 0, getWidth(), getHeight(), 0, frameFor(getToggleState(), down) * frameHeight,
                sprite->getWidth(), frameHeight);
}
