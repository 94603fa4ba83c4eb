#pragma once

#include "Vst3Interfaces.h"

#include <atomic>

// A VST3 host has no MIDI program change to send: it asks the edit controller which parameter
// stands for one (IMidiMapping, kCtrlProgramChange) and sends the program as that parameter's
// value. JUCE's controller answers for controllers 0 to 129 only and, asked for a program change,
// names the parameter of another channel's controller 0, so a host's program change never reached
// the preset manager as one. This controller stands before JUCE's: it names a parameter of its own
// for each channel's program change (programChangeParameter), and the component
// (BlockSplittingComponent) turns that parameter's points into MIDI program changes at their
// frames; every other call goes to JUCE's controller, whose other interfaces are handed out as
// they are.
//
// The values a program change (or a learned controller) moves leave the processor as output
// parameter changes. Some hosts (JUCE's own hosting) hand those to the edit controller alone and
// go on showing what they last read themselves, until the controller tells them the values
// changed (restartComponent with kParamValuesChanged). So when the host hands the controller a
// value after the component reported values of its own, the host is told to read them all again.
class BlockSplittingComponent;

class ProgramChangeController final : public Steinberg::Vst::IEditController,
                                      public Steinberg::Vst::IEditController2,
                                      public Steinberg::Vst::IMidiMapping,
                                      public Steinberg::Vst::IConnectionPoint
{
public:
    // The parameters that stand for program changes on MIDI channels 0 to 15 (a range JUCE's own
    // parameter numbers, hashes of their names kept below 0x80000000 and its controller block,
    // stay out of in practice: it is JUCE's own trick for its preset and bypass parameters).
    static constexpr Steinberg::Vst::ParamID firstProgramChangeParameter = 0x70726300; // "prc"
    static constexpr int channels = 16;
    static bool isProgramChangeParameter(Steinberg::Vst::ParamID id) noexcept
    {
        return id >= firstProgramChangeParameter && id < firstProgramChangeParameter + channels;
    }
    // The program a point of such a parameter carries: hosts send the program over 127 (or over
    // 128); both land on the program, as JUCE reads a controller's value.
    static int programOf(double value) noexcept;

    // Takes one reference to the controller's IEditController and IMidiMapping; starts with one
    // reference of its own.
    ProgramChangeController(Steinberg::Vst::IEditController* controller,
                            Steinberg::Vst::IMidiMapping* mapping);
    ProgramChangeController(const ProgramChangeController&) = delete;
    ProgramChangeController& operator=(const ProgramChangeController&) = delete;

    // Puts what a factory made behind this controller when it is an edit controller that maps
    // MIDI controllers; anything else is returned as it is.
    static Steinberg::tresult wrapCreated(Steinberg::tresult created, const Steinberg::TUID iid, void** obj);

    // FUnknown
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override;
    Steinberg::uint32 PLUGIN_API release() override;

    // IPluginBase, IEditController: the host's message thread, as an edit controller's calls are.
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API terminate() override;
    Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;
    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                   Steinberg::Vst::ParameterInfo& info) override;
    Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id,
                                                        Steinberg::Vst::ParamValue valueNormalized,
                                                        Steinberg::Vst::String128 string) override;
    Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id,
                                                        Steinberg::Vst::TChar* string,
                                                        Steinberg::Vst::ParamValue& valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API
    normalizedParamToPlain(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue valueNormalized) override;
    Steinberg::Vst::ParamValue PLUGIN_API
    plainParamToNormalized(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue plainValue) override;
    Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
    Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id,
                                                     Steinberg::Vst::ParamValue value) override;
    Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
    Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

    // IEditController2
    Steinberg::tresult PLUGIN_API setKnobMode(Steinberg::Vst::KnobMode mode) override;
    Steinberg::tresult PLUGIN_API openHelp(Steinberg::TBool onlyCheck) override;
    Steinberg::tresult PLUGIN_API openAboutBox(Steinberg::TBool onlyCheck) override;

    // IConnectionPoint: JUCE's, through which the component connected to this controller is known.
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    // IMidiMapping
    Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex,
                                                              Steinberg::int16 channel,
                                                              Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                              Steinberg::Vst::ParamID& id) override;

private:
    ~ProgramChangeController();

    Steinberg::Vst::IEditController* const controller;
    Steinberg::Vst::IMidiMapping* const mapping;
    Steinberg::Vst::IEditController2* controller2 = nullptr;
    Steinberg::Vst::IConnectionPoint* connection = nullptr;
    // Message thread only: the host's handler, and our component when the host connected us to it
    // directly (not through a proxy of its own).
    Steinberg::Vst::IComponentHandler* handler = nullptr;
    BlockSplittingComponent* component = nullptr;
    // The last program each channel's parameter was set to, as the host reads it back.
    std::atomic<double> programValues[channels] = {};
    std::atomic<Steinberg::uint32> references{1};
};
