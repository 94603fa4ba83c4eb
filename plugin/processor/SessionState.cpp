#include "SessionState.h"

#include <cmath>

namespace
{
const juce::Identifier programInformationId("general_program_information");
const juce::Identifier settingsId("dsp_settings");
const juce::Identifier productStateId("product_specific_state");
const juce::Identifier bankId("bank"), categoryId("category"), nameId("name"), authorId("author"),
    editedId("is_edited"), keyId("key"), valueId("value"), stepId("step"), controllerId("cc");

// How deep brackets nest outside strings, stopping once past the limit.
bool nestsWithin(const char* text, size_t size, int limit)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < size; ++i)
    {
        const char c = text[i];
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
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
    if (text == nullptr || size == 0)
        return juce::Result::fail("empty document");
    if (size > static_cast<size_t>(std::numeric_limits<int>::max()) ||
        !juce::CharPointer_UTF8::isValidString(text, static_cast<int>(size)))
        return juce::Result::fail("not UTF-8 text");
    return parse(juce::String::fromUTF8(text, static_cast<int>(size)), result);
}

juce::Result SessionState::parse(const juce::String& text, juce::var& result)
{
    result = juce::var();
    const char* utf8 = text.toRawUTF8();
    if (!nestsWithin(utf8, std::strlen(utf8), maximumDepth))
        return juce::Result::fail("nested more than " + juce::String(maximumDepth) + " levels deep");
    juce::var parsed;
    const auto outcome = juce::JSON::parse(text, parsed);
    if (outcome.wasOk())
        result = parsed;
    return outcome;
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
