#pragma once

#include "JSKeyboard.h"

#include <array>

class DSPParameter;
class EnhancedImage;
class TromlekAudioProcessor;

// "tromlek_keyboard": the product's keyboard, drawn from key images at fixed places that match
// the editor's background: the 16 one-shot instruments (notes 36 to 51) on the left, the 24 style
// keys (60 to 83) on the right, nothing for 52 to 59. Clicking plays a key as the generic keyboard
// does; clicking a one-shot key also selects that instrument for the editor's panel. Lamps at the
// top of the keys show the keys held, the selected style (the bound parameter, "phrase"), a
// queued style blinking (the parameter "phraseinque") and each instrument's solo state ("solo N"
// and "solostate N"). A key outside the keyboard's range is never looked up in the position
// tables: it has no place and gets no lamp.
class TromlekKeyboard final : public JSKeyboard, public juce::MultiTimer
{
public:
    TromlekKeyboard(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter);
    ~TromlekKeyboard() override;

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter);

    void mouseDrag(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    void applyProperties() override;
    int getKeyAtMousePosition(int x, int y, bool& isBlackKey) override;
    void drawAllKeysUp(juce::Graphics& g) override;
    void drawHeldKey(juce::Graphics& g, int note) override;
    void reLookupImages() override;
    using JSKeyboard::update;
    // The selected style from the bound parameter's value.
    void update(float value) override;
    using JSKeyboard::timerCallback;
    // The blink of the queued style's lamp (timer 1).
    void timerCallback(int timerID) override;

    // Re-reads every instrument's solo state; repaints when the number of instruments heard
    // changed. The editor calls it on every tick.
    void checkSoloStates();

    void drawKeyNormal(juce::Graphics& g, int note);
    void drawKey(juce::Graphics& g, int note);
    void drawSoloIndicator(juce::Graphics& g);
    void drawWhiteKeyIndicatorTollis(juce::Graphics& g, int note, bool isDown, bool blink);
    void drawBlackKeyIndicatorTollis(juce::Graphics& g, int note, bool isDown, bool blink);

    int getSelectedStyle() const noexcept { return selectedStyle; }
    int getExtraStyle() const noexcept { return extraStyle; }
    int getQueuedKey() const noexcept { return queuedKey; }
    bool isBlinking() const noexcept { return isTimerRunning(blinkTimer); }
    const juce::BigInteger& getSoloStates() const noexcept { return soloStates; }

    // Whether the note has a place in the position tables and lies within the keyboard's range.
    bool hasPlace(int note) const noexcept;
    // Bit n of the black-key mask (n mod 12 of 1, 3, 6, 8 or 10).
    static bool isBlackIndex(int n) noexcept;
    // x of a key image and its lamp, and of a focus image.
    static int keyX(int note) noexcept;
    static int focusX(int note) noexcept;

    static const std::array<int, 11> octOffset;
    static const std::array<int, 13> keyDetectOffsetTop;
    static const std::array<int, 13> keyDetectOffsetBot;
    static const std::array<int, 13> keyUpDrawOffset;
    static const std::array<int, 13> keyDrawOffset;
    static constexpr juce::uint32 blackKeyMask = 0x4A54A54A;
    static constexpr int blinkTimer = 1;
    static constexpr int numInstruments = 16;

private:
    void stopBlink();
    bool queuedPhraseNegative() const;
    int lastOneShotKey() const;
    static void drawAtPointSize(juce::Graphics& g, const EnhancedImage* image, int x, int y);
    void drawIndicator(juce::Graphics& g, int note, bool isDown, bool blink, bool black);

    TromlekAudioProcessor* const tromlekProcessor;
    DSPParameter* queuedPhrase = nullptr;
    std::array<DSPParameter*, numInstruments> soloParameters{};
    std::array<DSPParameter*, numInstruments> soloStateParameters{};

    int selectedStyle = -1;
    int extraStyle = -1;
    int queuedKey = -1;
    bool blinkPhase = false;
    bool lampOnlyRepaintPending = false;
    juce::BigInteger soloStates;
    int soloCount = 0;
    int blackWidth = 0, whiteWidth = 0;

    EnhancedImage* keyDarkPressed = nullptr;
    EnhancedImage* keyDarkNormal = nullptr;
    EnhancedImage* keyLightPressed = nullptr;
    EnhancedImage* keyLightNormal = nullptr;
    std::array<EnhancedImage*, 13> styleFocus{};
    std::array<EnhancedImage*, 13> instrumentFocus{};

    static Registrar registrar;
};
