#include "JSComboBox.h"

#include "DSPParameter.h"
#include "PluginEditorBase.h"

Registrar JSComboBox::registrar("combobox", JSComboBox::create);

namespace
{
// The identifier of the item a value in units selects: the rounded value plus one.
int itemForValue(float value)
{
    return static_cast<int>(value + 1.5f);
}
} // namespace

JSComboBox::JSComboBox(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter)
    : juce::ComboBox(juce::String()), JSControlBase(editor, properties, parameter)
{
    if (parameter == nullptr)
        return;
    const auto& names = parameter->getStepNames();
    for (int i = 0; i < names.size(); ++i)
        if (names[i].isNotEmpty())
            addItem(names[i], i + 1);
    setSelectedId(itemForValue(parameter->currentUIValue()), juce::dontSendNotification);
    listener = std::make_unique<JSComboBoxListener>(editor->getValueUpdateCallback());
    addListener(listener.get());
}

JSComboBox::~JSComboBox()
{
    if (listener != nullptr)
        removeListener(listener.get());
}

juce::Component* JSComboBox::create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                    DSPParameter* parameter)
{
    auto* box = new JSComboBox(editor, properties, parameter);
    box->setup();
    return box;
}

void JSComboBox::update(float value)
{
    setSelectedId(itemForValue(value), juce::dontSendNotification);
}

bool JSComboBox::propertiesSane()
{
    return hasPlacementProperties() && hasDimensionProperties();
}

void JSComboBox::applyProperties()
{
    const auto& p = *scriptProperties;
    setBounds(p.getProperty("x"), p.getProperty("y"), p.getProperty("width"), p.getProperty("height"));
    // The script's items follow the step names, numbered from 1 again: a choice of one sends the
    // index of the step name of the same number. (Added to the menu itself, as the box refuses
    // an identifier twice.)
    if (const auto* items = p.getProperty("items").getArray())
        for (int i = 0; i < items->size(); ++i)
            getRootMenu()->addItem(i + 1, items->getReference(i).toString());
    if (p.hasProperty("multi_column"))
        multiColumn = true;
}

juce::PopupMenu JSComboBox::buildPopupMenu()
{
    auto menu = *getRootMenu();
    const int selected = getSelectedId();
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
    {
        auto& item = it.getItem();
        if (item.itemID != 0)
            item.isTicked = item.itemID == selected;
    }
    menu.setLookAndFeel(&getLookAndFeel());
    return menu;
}

juce::PopupMenu::Options JSComboBox::popupOptions()
{
    auto options = juce::PopupMenu::Options()
                       .withTargetComponent(this)
                       .withMinimumWidth(getWidth())
                       .withStandardItemHeight(getHeight());
    if (multiColumn)
        return options;
    return options.withItemThatMustBeVisible(getSelectedId()).withMaximumNumColumns(1);
}

std::function<void(int)> JSComboBox::popupFinishedCallback()
{
    return [safe = juce::Component::SafePointer<JSComboBox>(this)](int result)
    {
        if (safe == nullptr)
            return;
        safe->hidePopup();
        // The parameter hears the choice at once: an editor tick between the choice and an
        // asynchronous notification would put the old value back into the box, and the
        // notification would then send that instead.
        if (result != 0)
            safe->setSelectedId(result, juce::sendNotificationSync);
    };
}

void JSComboBox::showPopup()
{
    buildPopupMenu().showMenuAsync(popupOptions(), popupFinishedCallback());
}
