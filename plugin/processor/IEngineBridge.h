#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct KeyboardState;

namespace VombrixEngine
{
class IBlobAccess;
}

// The host's transport as the engine takes it: tempo in beats per minute, time signature, the
// last bar start and the song position in quarter notes, and the play state.
struct EngineTransport
{
    double tempo = 0.0;
    int numerator = 4;
    int denominator = 4;
    double barStart = 0.0;
    double songPosition = 0.0;
    bool playing = false;
};

// One engine parameter as the processor wraps it in a host parameter. Values are normalised
// 0..1; texts carry their units.
class IEngineParameter
{
public:
    virtual ~IEngineParameter() = default;
    virtual std::string getKey() const = 0;
    virtual std::string getName() const = 0;
    virtual int getIndex() const = 0;
    virtual float getMinValue() const = 0;
    virtual float getMaxValue() const = 0;
    virtual int getResolution() const = 0;
    virtual float getInitValue() const = 0;
    virtual float getDefaultValue() const = 0;
    virtual float getValue() const = 0;
    virtual int getPersistence() const = 0;
    virtual bool isAutomatable() const = 0;
    virtual bool isInverted() const = 0;
    // A two-state switch (a script's button or switch), not a menu of two items.
    virtual bool isSwitch() const = 0;
    virtual std::vector<std::string> getStepNames() const = 0;
    virtual int getDefaultCC() const = 0;
    // Safe from any thread, the audio thread included: stores and reaches the engine without a
    // lock or an allocation.
    virtual void setValue(float normalised) = 0;
    // The next number of the count the engine orders this parameter's values by; 0 where it
    // counts none. Any thread, lock-free.
    virtual uint32_t takeGeneration() noexcept { return 0; }
    // Whether every value set so far has gone in (none waits for the engine's render lock). Any
    // thread, lock-free.
    virtual bool valuesSettled() const noexcept { return true; }
    // setValue with a generation from takeGeneration: of values set at once on several threads,
    // the one with the later generation stays, whichever comes in last. Any thread, as setValue.
    virtual void setStampedValue(float normalised, uint32_t generation)
    {
        (void)generation;
        setValue(normalised);
    }
    virtual std::string getText(float normalised) const = 0;
    // The normalised value a text shows (a step's name, or a number in the unit the parameter
    // displays, with or without the unit); a text that is no value gives the current value.
    virtual float getValueForText(const std::string& text) const = 0;
    virtual std::string getPersistentStepName(int step) const = 0;
    // Element i of an array value (a meter's channels), normalised; -4711 for an element the
    // parameter does not have. A plain parameter has one element, its value.
    virtual float getValueElement(int element) const { return element == 0 ? getValue() : -4711.0f; }
};

// What the processor asks of the engine, and nothing more: the engine facade's operations in the
// order the processor calls them. Tests drive the processor through a fake of it.
class IEngineBridge
{
public:
    virtual ~IEngineBridge() = default;

    // Content and instrument, on the thread that creates the processor.
    virtual void setBlobAccessAdapterDelegate(VombrixEngine::IBlobAccess* source) = 0;
    virtual bool initialiseFromBlobFile(const std::string& path) = 0;
    virtual bool loadContent() = 0;
    virtual std::vector<std::string> getInstrumentNames() = 0;
    virtual bool loadInstrument(const std::string& name) = 0;
    virtual void startStreamingSampleData(bool wait) = 0;
    // The samples of the loaded instrument that cannot play, one "name: reason" line each (the
    // engine's own judgement, the same the command-line renderer refuses content by).
    virtual std::vector<std::string> getMissingSamples() { return {}; }
    // The files whose sample data a load could not read in full (VEPub::getUnreadableFiles).
    virtual std::vector<std::string> getUnreadableFiles() { return {}; }

    // Preparation, on the message thread. The engine keeps the address of the channel array and
    // reads its pointers at every render call.
    virtual void setSampleRate(float rate) = 0;
    virtual void setAudioOutputBuffers(float** channels, const int* channelCounts) = 0;
    virtual void startAudio() = 0;
    virtual int getMinBlockSize() = 0;
    virtual int getMaxBlockSize() = 0;
    virtual const KeyboardState* getKeyboardState() = 0;

    // The audio thread: none of these waits or allocates.
    virtual void setOfflineRenderingMode(bool offline) = 0;
    virtual void syncToHostTransport(const EngineTransport& transport) = 0;
    virtual void receiveMidi(uint8_t status, uint8_t data1, uint8_t data2, float transpose) = 0;
    virtual void renderVoices(int offset, int count) = 0;
    virtual void renderEffects(int count) = 0;

    // Parameters. The map and the parameters stay valid for the bridge's life.
    virtual const std::map<int, IEngineParameter*>& getParamsByIndex() = 0;
    virtual bool setMidiCCAssignment(int controller, const char* path) = 0;
    virtual bool internalParamChangeOccurred() = 0;
};
