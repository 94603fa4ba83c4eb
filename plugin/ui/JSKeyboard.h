#pragma once

#include "ControlFactory.h"
#include "JSControlBase.h"

class KeyboardStateManager;

// "keyboard": an on-screen keyboard bound to no parameter. Pressing or dragging over it asks the
// processor's keyboard state for a note (note + velocity * 256, velocity from how far down the
// key the pointer is); the processor sends it as MIDI on channel 1 at its next block. It marks
// the notes the host holds with dots, following the state's change counter on every tick. Every
// key gets the same width along one row, black keys are dark blocks in the upper part of their
// column. A product keyboard replaces the geometry and the drawing through the three hooks and
// keeps the note handling.
//
// Script keys: "x", "y", "width", "height" (512 by 64 without them), "black_height" (two thirds
// of the height without it), "low_key" (36), "high_key" (96).
class JSKeyboard : public juce::Component, public JSControlBase, public ITimerCallback
{
public:
    // A product keyboard may follow a parameter; the generic one has none.
    JSKeyboard(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter = nullptr);

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter*);

    void timerCallback() override;
    bool isTextual() override { return false; }
    // A keyboard whose high key lies below its low key has no keys: it is refused, with a line in
    // the log.
    bool propertiesSane() override;
    void applyProperties() override;

    // The note under a point, in the component's coordinates; sets the flag when the point is on
    // a black key.
    virtual int getKeyAtMousePosition(int x, int y, bool& isBlackKey);
    virtual void drawAllKeysUp(juce::Graphics& g);
    virtual void drawHeldKey(juce::Graphics& g, int note);

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;

    static bool isBlackNote(int note) noexcept;
    int getLowKey() const noexcept { return lowKey; }
    int getHighKey() const noexcept { return highKey; }
    int getBlackKeyHeight() const noexcept { return blackKeyHeight; }
    float getKeyWidth() const noexcept { return keyWidth; }
    int getClickedKey() const noexcept { return clickedKey; }

    static constexpr juce::uint32 whiteKeyColour = 0xFFFFFFF0;
    static constexpr juce::uint32 blackKeyColour = 0xFF404040;
    static constexpr juce::uint32 heldKeyColour = 0xFFFF4040;

protected:
    int width = 512;
    int height = 64;
    int blackKeyHeight = 42;
    int lowKey = 36;
    int highKey = 96;
    float keyWidth = 0.0f;
    int clickedKey = -1;
    KeyboardStateManager* keyboardState = nullptr;
    int lastChangeCount = 0;

private:
    static Registrar registrar;
};
