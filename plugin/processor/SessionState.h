#pragma once

#include <juce_core/juce_core.h>

#include <vector>

// The state document of a session and of a preset file, read into plain values. Sessions come
// from the host and preset files from disc, so both are outside input: reading never fails, and
// whatever a member holds that is not what this product writes is left out rather than guessed at
// (a value that is no finite number, a controller outside 0..127, a text that is no text).
//
// The document, a JSON object:
//   "general_program_information": {"category", "author", and for a session "bank", "name",
//                                   "is_edited"}
//   "dsp_settings": [{"index", "key", "value" (0..1), "step" (optional), "cc" (session)}...]
//   "product_specific_state": {...} (session)
class SessionState
{
public:
    struct ProgramInformation
    {
        bool present = false; // the member exists and is an object
        juce::String bank, category, name, author;
        bool edited = false;
    };

    struct Setting
    {
        juce::String key;
        float value = 0.0f; // within 0..1; a missing value reads as 0
        bool hasStep = false;
        juce::String step;
        int controller = -1; // 0..127, or -1 for none
    };

    // Deeper nesting than this is no document of ours; refusing it keeps a hostile text from
    // exhausting the stack of the recursive JSON parser.
    static constexpr int maximumDepth = 32;

    // Parses UTF-8 JSON text. Fails for text larger than UserFile::largestFile, not valid UTF-8,
    // not JSON, nested deeper than maximumDepth, or holding a number whose integer part has more
    // than 18 digits or whose exponent more than 9 (which JUCE's parser would overflow on); the
    // result is then void.
    static juce::Result parse(const char* text, size_t size, juce::var& result);
    static juce::Result parse(const juce::String& text, juce::var& result);

    // Reads a parsed document. Anything but an object reads as no document.
    static SessionState read(const juce::var& document);

    // A whole number from lowest to highest, or false (for anything else: fractions, texts,
    // numbers beyond an int).
    static bool readInteger(const juce::var& value, int lowest, int highest, int& result);
    // A text member, or "" when it is missing or no text.
    static juce::String readText(const juce::var& object, const juce::Identifier& name);

    // The document held at least one of the three members in its own shape (an object, an
    // array, an object): anything else is no state of ours and restores nothing.
    bool isStateDocument = false;
    ProgramInformation program;
    std::vector<Setting> settings;
    // The "product_specific_state" object, or void.
    juce::var productState;
};
