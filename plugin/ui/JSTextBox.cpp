/*
 * Builds a text field from its script properties: the factory registered under "textbox" creates
 * it and runs setup(), and applyProperties copies the keys that are present onto the text editor.
 * An absent key leaves the framework's own setting in place. The field has no parameter, so the
 * factory ignores that argument.
 */
#include "JSTextBox.h"

#include "PluginEditorBase.h"

Registrar JSTextBox::registrar("textbox", JSTextBox::create);

JSTextBox::JSTextBox(PluginEditorBase* editor, juce::DynamicObject* properties)
    : juce::TextEditor(juce::String(), 0), JSControlBase(editor, properties)
{
}

juce::Component* JSTextBox::create(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter*)
{
    auto* box = new JSTextBox(editor, properties);
    box->setup();
    return box;
}

bool JSTextBox::propertiesSane()
{
    // Both groups are required because applyProperties reads x, y, width and height without
    // testing for them.
    return hasPlacementProperties() && hasDimensionProperties();
}

void JSTextBox::applyProperties()
{
    const auto& p = *scriptProperties;
    setEscapeAndReturnKeysConsumed(false);
    if (p.hasProperty("text"))
        setText(p.getProperty("text").toString(), true);
    if (p.hasProperty("textColor"))
    {
        const auto hex = p.getProperty("textColor").toString();
        setHexColour(juce::TextEditor::textColourId, hex);
        setHexColour(juce::CaretComponent::caretColourId, hex);
    }
    // The font applies to text typed from now on.
    if (p.hasProperty("font"))
    {
        if (const auto* font = editor->lookupFont(p.getProperty("font").toString()))
        {
            // The looked-up font lives in the editor's shared map, so the height is changed on a
            // copy; otherwise other controls using that font would change size too.
            auto chosen = *font;
            if (p.hasProperty("font_size"))
                chosen.setHeight(static_cast<float>(p.getProperty("font_size")));
            setFont(chosen);
        }
    }
    else if (p.hasProperty("font_size"))
        setFont(juce::Font(static_cast<float>(p.getProperty("font_size"))));
    // An array counts only with exactly four entries: [2, 6, 2, 6] gives 2 above and below and 6
    // at the sides. A plain 3 gives 3 all round, and anything else leaves the border alone.
    if (p.hasProperty("border"))
    {
        const auto border = p.getProperty("border");
        if (const auto* sides = border.getArray(); sides != nullptr && sides->size() == 4)
            setBorder(juce::BorderSize<int>(sides->getUnchecked(0), sides->getUnchecked(1),
                                            sides->getUnchecked(2), sides->getUnchecked(3)));
        else if (border.isInt() || border.isDouble() || border.isInt64())
            setBorder(juce::BorderSize<int>(static_cast<int>(border)));
    }
    const std::pair<const char*, int> colours[] = {
        {"outlineColor", juce::TextEditor::outlineColourId},
        {"focusedOutlineColor", juce::TextEditor::focusedOutlineColourId},
        {"highlightColor", juce::TextEditor::highlightColourId},
        {"highlightedTextColor", juce::TextEditor::highlightedTextColourId},
        {"backgroundColor", juce::TextEditor::backgroundColourId},
    };
    for (const auto& [key, id] : colours)
        if (p.hasProperty(key))
            setHexColour(id, p.getProperty(key).toString());
    // The key's presence switches this on; its value is not read.
    if (p.hasProperty("shouldBeMultiLine"))
        setMultiLine(true, true);
    setBounds(p.getProperty("x"), p.getProperty("y"), p.getProperty("width"), p.getProperty("height"));
}
