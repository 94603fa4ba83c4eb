/*
 * Loads chains and single elements of the oscillator and colour kinds and checks three things:
 * rendering allocates no memory, instrument text reads back unchanged, and extreme row values
 * still give finite output. The first and last tests play notes through an ElementHarness, which
 * builds the instrument around the element text. The round-trip test needs no audio and works on
 * modules made straight from text. In the playing tests, samples, zones and preload must be ready
 * before the first note, so that rendering has its data at hand.
 */
#include "filters/ElementHarness.h"

#include "audio/Mapping.h"
#include "audio/SampleFixture.h"
#include "audio/ScriptEvent.h"
#include "audio/VoicePool.h"
#include "state/InstrumentText.h"
#include "state/ModuleFactory.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

// Chains of the oscillators, the sample oscillator and the colour elements, with routings into
// their slots, start notes and render on the audio thread without allocating, and every output
// sample stays finite.
TEST(ElementChain, OscillatorsAndColourElementsAllocateNothing)
{
    // A fragment rather than a whole module: it is spliced in as the last row of several elements,
    // which is why the text before each splice ends in a comma.
    const std::string routing =
        R"("ModRoutings": [ { "Module": "ModRouting", "Source": "Velocity", "Depth": 0.3,
        "Dest": 0 } ])";
    // Each entry is a comma-separated list without outer brackets, because
    // ElementHarness::instrumentText puts it between the brackets of the group's Filters row. The
    // first chain has eight elements, the second six.
    const std::string chains[] = {
        R"({ "Module": "FilterWavetableOsc", "Wavetable": 0, "Wave": 0.4, "Smooth": "On", "Random Phase": 50, )" +
            routing + R"( },
          { "Module": "FilterFMOsc", "Wavetable": 0, "Op2 Level": 0.5, "Op4 Feedback": 40, )" +
            routing + R"( },
          { "Module": "FilterSuperOsc", "Oscillators": 7, "Detune": 0.6, "Sub": 0.5 },
          { "Module": "FilterSampleOsc", "Grain Mode": "On", "Random Pitch": 0.3, "Grain Size": 0.3 },
          { "Module": "FilterShaper", "Oversample": "On", "Drive": 0.5 },
          { "Module": "FilterLoFi", "Jitter": 0.5, "Bit Depth": 0.4, "Slew Rate": 0.6 },
          { "Module": "FilterComb", "Feedback": 0.8, "Stiffness": 40, "Damping": 0.6, )" +
            routing + R"( },
          { "Module": "FilterFreqShifter", "Mode": "Up/Down", "Feedback": 0.4 })",
        R"({ "Module": "FilterAnalogOsc", "Pulse": 0.7, "Triangle": 0.4, "Sub": 0.3, "Noise": 0.2, "Phase Mode": "Free" },
          { "Module": "FilterSineOsc", "Ring Mod": "Hard" },
          { "Module": "FilterSampleOsc", "Key Shift": 5 },
          { "Module": "FilterPhaseMod", "Mix Mode": "Pre", "Keytrack": "On", "Feedback": 0.1 },
          { "Module": "FilterShaper" },
          { "Module": "FilterLoFi", "Sample Rate": 0.2 })",
    };
    for (const std::string& chain : chains)
    {
        ToneSetup tone;
        // The group's own zone then plays 64 frames of zeros, so the signal in the chain comes
        // from the oscillators rather than from a tone.
        tone.silent = true;
        // Gives the oscillators a wavetable and a mapping to refer to. The zone's End of 9600
        // matches the number of frames generated for osc.wav below.
        tone.instrumentRows = R"("Wavetables": [ { "Module": "Wavetable" } ],
            "Mappings": [ { "Module": "Mapping", "Zones": [ { "Module": "Zone", "Sample": "osc.wav", "End": 9600 } ] } ])";
        ElementHarness h(tone);
        std::vector<float> osc(9600);
        for (size_t i = 0; i < osc.size(); ++i)
            osc[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        // Must come before load, which attaches the mapping's zones and preloads their samples.
        SampleFixture::defineFloat(*h.server, "osc.wav", 48000.0f, 1, osc);
        ASSERT_TRUE(h.load(chain));
        h.pool.attachZone(*h.instrument->getMapping(0)->zoneAt(0));
        h.pool.updatePreload();
        // Waits until the stream server has no work left, so that loading is finished before the
        // allocation count starts.
        ASSERT_TRUE(h.server->waitIdle());
        h.instrument->initAudio(&h.context);

        // Sized once and never grown, so the address of each event stays valid from its note-on to
        // its release. The buffers are also made before the scope opens, which keeps their own
        // allocations out of the count.
        std::vector<ScriptEvent> events(12);
        std::vector<float> out(2 * 64);
        // One vector holds both channels back to back: frames 0 to 63 are the left channel and 64
        // to 127 the right.
        float* outs[2] = {out.data(), out.data() + 64};
        Bus bus(outs, 2, 64);
        Bus* buses[1] = {&bus};
        // Replaces the harness's buses with this one. ElementHarness::render is not used here
        // because it appends to its captured vectors, and that growth would itself allocate.
        h.context.outputBuses = buses;
        h.context.numOutputBuses = 1;
        // Collected in a flag and checked after the loop, so no assertion runs for each sample
        // inside the counted region.
        bool finite = true;
        AllocationScope scope;
        for (int n = 0; n < 12; ++n)
        {
            ScriptEvent& e = events[static_cast<size_t>(n)];
            e = ScriptEvent{};
            e.type = 1;
            // Over the twelve notes the key climbs from 40 to 73 and the velocity from 20 to 119,
            // so both stay within 0 to 127.
            e.note = 40 + 3 * n;
            e.value = 20 + 9 * n;
            e.gain = 1.0f;
            h.instrument->noteEvent(&e);
            for (int b = 0; b < 30; ++b)
            {
                std::fill(out.begin(), out.end(), 0.0f);
                bus.activeMask = 3;
                // The 64-frame block is rendered as two spans of 32, so elements also meet a
                // non-zero start offset. The clock moves only once both are done.
                h.instrument->renderVoices(0, 32);
                h.instrument->renderVoices(32, 32);
                h.context.sampleClock += 64;
                for (float v : out)
                    finite = finite && std::isfinite(v);
            }
            // Notes 2, 5, 8 and 11 are released after their 30 blocks; the other eight stay held,
            // so voices pile up and overlap.
            if (n % 3 == 2)
            {
                e.released = true;
                h.instrument->noteEvent(&e);
            }
        }
        EXPECT_EQ(scope.count(), 0) << chain;
        // Guards against an empty pass: if no notes had started, nothing would allocate and
        // silence would be finite.
        EXPECT_GT(h.activeVoices(), 3) << chain;
        EXPECT_TRUE(finite) << chain;
        // The events are declared after the harness and so are destroyed before its destructor
        // runs. Ending the voices here does it while their events still exist.
        h.pool.getVoicePool()->freeAll();
    }
}

// Every kind reads and writes its rows through the instrument text, compact and full, and reads
// back to the same text; the comb's second name stays its own.
TEST(ElementChain, EveryKindRoundTripsThroughInstrumentText)
{
    const char* const texts[] = {
        R"({ "Module": "Wavetable", "Name": "Pads", "Waves": [ 2, 2, 100, -5, 3000, 7 ] })",
        R"({ "Module": "FilterWavetableOsc", "Tune": 0.7, "Wavetable": 3, "Wave": 0.25, "Smooth": "On",
             "Random Phase": 25, "Mix": 0.9 })",
        R"({ "Module": "FilterAnalogOsc", "Saw": 0.5, "Pulse": 0.5, "Pulse Width": 0.3, "Min Width": 4,
             "Triangle": 0.2, "Sub": 0.1, "Noise": 0.05, "DC Blocking": 40, "Phase Mode": "Free" })",
        R"({ "Module": "FilterSuperOsc", "Oscillators": 6, "Tune": 0.4, "Detune": 0.7, "Mix": 0.8, "Sub": 0.2 })",
        R"({ "Module": "FilterSineOsc", "Tune": 0.3, "Keytrack": "Off", "Mix": 0.2, "Ring Mod": "Hard" })",
        R"({ "Module": "FilterFMOsc", "HF Damping": 90, "Wavetable": "-", "Op2 Ratio": 3.5, "Op3 Dest": "Op2",
             "Op4 Feedback": 30, "Op4 Dest": "Out", "Op1 Wave": 40 })",
        R"({ "Module": "FilterShaper", "Drive": 0.6, "Oversample": "On" })",
        R"({ "Module": "FilterLoFi", "Sample Rate": 0.3, "Jitter": 0.4, "Keytrack": "Off", "Bit Depth": 0.5,
             "Bit Bias": 0.5, "Slew Rate": 0.5 })",
        R"({ "Module": "FilterComb", "Tune": 0.5, "Keytrack": "On", "Feedback": 0.9, "Damping": 0.4,
             "Stiffness": 20, "Mix": 0.1, "Mix Mode": "Pre" })",
        R"({ "Module": "FilterPhaseMod", "Feedback": 0.2 })",
        R"({ "Module": "FilterFreqShifter", "Mode": "Down/Up", "Range": 0.3, "Keytrack": "Off", "Depth": 0.2,
             "Feedback": 0.3, "Mix": 0.7 })",
        R"({ "Module": "FilterSampleOsc", "Mapping": 2, "Key Shift": -7, "Tune": 0.6, "Keytrack": "Off",
             "Sample Pos": 0.1, "Mix": 0.5, "Grain Mode": "On", "Grain Size": 0.2, "Sample Speed": 0.3,
             "Tempo Track": "On", "Random Pitch": 0.4 })",
    };
    for (const char* text : texts)
    {
        std::unique_ptr<Module> module(deserialize(text, nullptr));
        ASSERT_NE(module, nullptr) << text;
        for (bool full : {false, true})
        {
            int length = 0;
            std::unique_ptr<char[]> first(serialize(module.get(), length, full));
            std::unique_ptr<Module> again(deserialize(first.get(), nullptr));
            ASSERT_NE(again, nullptr) << first.get();
            EXPECT_STREQ(again->getTypeName(), module->getTypeName());
            int length2 = 0;
            std::unique_ptr<char[]> second(serialize(again.get(), length2, full));
            // Compares two written texts, not the hand-written one, so spacing and row order in
            // the table above do not matter.
            EXPECT_STREQ(first.get(), second.get());
        }
        // Compact text keeps every row that differs from its default.
        int length = 0;
        std::unique_ptr<char[]> compact(serialize(module.get(), length, false));
        std::unique_ptr<Module> back(deserialize(compact.get(), nullptr));
        for (int row = 1; row < module->rowCount(); ++row)
        {
            const Param& p = module->getParameterList()[row];
            // Only rows with a single numeric value are compared; other rows rely on the text
            // comparison above. The test on the type depends on the order of the enum, with every
            // type up to Int readable by getInt or getDouble.
            if (p.elementCount == 1 && p.type <= Param::Int && !Param::isDerivedKind(p.displayKind))
            {
                const double a = p.type == Param::Int ? module->getInt(row) : module->getDouble(row);
                const double b = p.type == Param::Int ? back->getInt(row) : back->getDouble(row);
                // The comparison is exact, so the text must carry enough digits to give back the
                // same double.
                EXPECT_EQ(a, b) << text << " row " << p.name;
            }
        }
    }
}

// Rows far outside their ranges (plain and normalised rows keep any finite number from text;
// integer rows set by path or script keep any integer) never make an element read outside its
// memory or convert a value that does not fit, and what the voice puts out stays a number.
TEST(ElementChain, ExtremeRowsStayWithinBounds)
{
    const char* const kinds[] = {"FilterWavetableOsc", "FilterAnalogOsc", "FilterSuperOsc", "FilterSineOsc",
                                 "FilterFMOsc",        "FilterShaper",    "FilterLoFi",     "FilterComb",
                                 "FilterFreqShifter",  "FilterSampleOsc"};
    ToneSetup tone;
    tone.seconds = 0.2;
    // The mapping's zone uses tone.wav, which load defines itself, so no further sample is needed.
    tone.instrumentRows = R"("Wavetables": [ { "Module": "Wavetable" } ],
        "Mappings": [ { "Module": "Mapping", "Zones": [ { "Module": "Zone", "Sample": "tone.wav", "End": 9600 } ] } ])";
    for (const char* kind : kinds)
    {
        // Serves only to list the kind's rows; the element that plays is made anew inside the
        // loop.
        std::unique_ptr<Module> probe(ModuleFactory::create(kind, nullptr));
        ASSERT_NE(probe, nullptr) << kind;
        for (int row = Filter::FirstOwnRow; row < probe->rowCount(); ++row)
            for (double extreme : {1e30, -1e30})
            {
                const Param& p = probe->getParameterList()[row];
                if (p.elementCount != 1 || p.type > Param::Int || Param::isDerivedKind(p.displayKind))
                    continue;
                // A new harness for each row and value means that one row at a time is extreme
                // while the others keep their defaults.
                ElementHarness h(tone);
                ASSERT_TRUE(h.load(std::string(R"({ "Module": ")") + kind + "\" }"));
                h.pool.attachZone(*h.instrument->getMapping(0)->zoneAt(0));
                Filter* element = h.element(0);
                // 1e30 does not fit an int, so integer rows get the largest and smallest int
                // instead. The smallest is written as a subtraction because 2147483648 is not an
                // int literal.
                if (p.type == Param::Int)
                    element->setInt(row, extreme > 0 ? 2147483647 : -2147483647 - 1);
                else
                    element->setDouble(row, extreme);
                h.note(60);
                h.render(12);
                bool finite = true;
                for (float v : h.left())
                    finite = finite && std::isfinite(v);
                EXPECT_TRUE(finite) << kind << " " << p.name << " " << extreme;
            }
    }
}
