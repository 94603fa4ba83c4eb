#include "SessionState.h"

#include "UserFile.h"

#include <cmath>
#include <cstring>

namespace
{
const juce::Identifier programInformationId("general_program_information");
const juce::Identifier settingsId("dsp_settings");
const juce::Identifier productStateId("product_specific_state");
const juce::Identifier bankId("bank"), categoryId("category"), nameId("name"), authorId("author"),
    editedId("is_edited"), keyId("key"), valueId("value"), stepId("step"), controllerId("cc");

// Whether JUCE's JSON parser may be given the text: brackets nest at most `limit` deep outside
// strings, and no number is longer than the parser reads safely (it accumulates a number's integer part in 64
// bits and its exponent in 32 bits without checking, so longer digit runs overflow). Fractions
// may be of any length: the parser rounds them.
bool safeForParser(const char* text, size_t size, int limit)
{
    constexpr size_t longestInteger = 18;
    constexpr size_t longestExponent = 9;
    int depth = 0;
    char quote = 0; // the quote of the string we are in (the parser takes '' strings as well)
    for (size_t i = 0; i < size; ++i)
    {
        const char c = text[i];
        if (quote != 0)
        {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '-')
        {
            // The parser reads on past the end of the text after a minus that no digit follows.
            const bool exponentSign = i > 0 && (text[i - 1] == 'e' || text[i - 1] == 'E');
            if (!exponentSign && !(i + 1 < size && text[i + 1] >= '0' && text[i + 1] <= '9'))
                return false;
        }
        else if (c >= '0' && c <= '9')
        {
            const char before = i > 0 ? text[i - 1] : '\0';
            const char twoBefore = i > 1 ? text[i - 2] : '\0';
            const bool exponent =
                before == 'e' || before == 'E' ||
                ((before == '+' || before == '-') && (twoBefore == 'e' || twoBefore == 'E'));
            size_t end = i;
            while (end < size && text[end] >= '0' && text[end] <= '9')
                ++end;
            const size_t digits = end - i;
            // Only a point after a digit starts a fraction: the parser reads "-.5" as a number
            // whose first digit is the point.
            const bool fraction = before == '.' && twoBefore >= '0' && twoBefore <= '9';
            if (!fraction && digits > (exponent ? longestExponent : longestInteger))
                return false;
            i = end - 1;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

bool readNumber(const juce::var& value, double& result)
{
    if (!(value.isInt() || value.isInt64() || value.isDouble()))
        return false;
    result = static_cast<double>(value);
    return std::isfinite(result);
}
} // namespace

juce::Result SessionState::parse(const char* text, size_t size, juce::var& result)
{
    result = juce::var();
    if (text == nullptr)
        return juce::Result::fail("empty document");
    // The text ends at a zero byte, as it would for the parser, which may read past one.
    size = strnlen(text, size);
    // Some editors save a byte-order mark first, which the parser would take for a character.
    UserFile::skipByteOrderMark(text, size);
    if (size == 0)
        return juce::Result::fail("empty document");
    // No document of ours comes near the bound of the files we read; a host's bytes are held to
    // it as well.
    if (size > static_cast<size_t>(UserFile::largestFile))
        return juce::Result::fail("larger than " + juce::String(UserFile::largestFile) + " bytes");
    // JUCE's conversions trust that a sequence's lead byte tells its length and size their
    // buffers by it, so overlong forms, surrogates and stray bytes must not reach them.
    if (!UserFile::isUtf8(text, size))
        return juce::Result::fail("not UTF-8 text");
    if (!safeForParser(text, size, maximumDepth))
        return juce::Result::fail("nested more than " + juce::String(maximumDepth) +
                                  " levels deep, or a number the parser cannot read");
    juce::var parsed;
    const auto outcome = juce::JSON::parse(juce::String::fromUTF8(text, static_cast<int>(size)), parsed);
    if (outcome.wasOk())
        result = parsed;
    return outcome;
}

juce::Result SessionState::parse(const juce::String& text, juce::var& result)
{
    const char* utf8 = text.toRawUTF8();
    return parse(utf8, std::strlen(utf8), result);
}

bool SessionState::readInteger(const juce::var& value, int lowest, int highest, int& result)
{
    double number = 0.0;
    if (!readNumber(value, number) || number != std::floor(number) || number < lowest || number > highest)
        return false;
    result = static_cast<int>(number);
    return true;
}

juce::String SessionState::readText(const juce::var& object, const juce::Identifier& name)
{
    const auto& value = object.getProperty(name, {});
    return value.isString() ? value.toString() : juce::String();
}

SessionState SessionState::read(const juce::var& document)
{
    SessionState state;
    if (!document.isObject() || document.getDynamicObject() == nullptr)
        return state;
    const auto* object = document.getDynamicObject();

    const auto& information = object->getProperty(programInformationId);
    if (information.isObject() && information.getDynamicObject() != nullptr)
    {
        auto& program = state.program;
        program.present = true;
        program.bank = readText(information, bankId);
        program.category = readText(information, categoryId);
        program.name = readText(information, nameId);
        program.author = readText(information, authorId);
        const auto& edited = information.getProperty(editedId, {});
        program.edited = edited.isBool() && static_cast<bool>(edited);
    }

    if (const auto* elements = object->getProperty(settingsId).getArray())
    {
        for (const auto& element : *elements)
        {
            if (!element.isObject() || element.getDynamicObject() == nullptr)
                continue;
            const auto& key = element.getProperty(keyId, {});
            if (!key.isString())
                continue;
            Setting setting;
            setting.key = key.toString();
            const auto& value = element.getProperty(valueId, {});
            if (!value.isVoid())
            {
                double number = 0.0;
                if (!readNumber(value, number))
                    continue; // refused: not a finite number
                setting.value = static_cast<float>(juce::jlimit(0.0, 1.0, number));
            }
            const auto& step = element.getProperty(stepId, {});
            if (step.isString())
            {
                setting.hasStep = true;
                setting.step = step.toString();
            }
            int controller = -1;
            if (readInteger(element.getProperty(controllerId, {}), 0, 127, controller))
                setting.controller = controller;
            state.settings.push_back(std::move(setting));
        }
    }

    const auto& product = object->getProperty(productStateId);
    if (product.isObject() && product.getDynamicObject() != nullptr)
        state.productState = product;

    state.isStateDocument =
        state.program.present || object->getProperty(settingsId).isArray() || !state.productState.isVoid();
    return state;
}
