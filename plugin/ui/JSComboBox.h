#pragma once

#include "ControlFactory.h"
#include "JSControlBase.h"
#include "JSListeners.h"

#include <functional>
#include <memory>

// "combobox": a drop-down choice filled with its parameter's step names (item i has identifier
// i + 1) and any "items" of the script after them; a choice sends the item's index. Its pop-up is
// its own, in one column (the chosen item in view) or, with "multi_column", in as many as the
// menu sees fit; menus are asynchronous. Its look comes from the script's "style".
//
// Script keys: "items", "multi_column" (present means on), and the bounds, which it needs.
class JSComboBox final : public juce::ComboBox, public JSControlBase
{
public:
    JSComboBox(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter* parameter);
    ~JSComboBox() override;

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties,
                                   DSPParameter* parameter);

    using JSControlBase::update;
    bool isTextual() override { return false; }
    // Selects the item of the rounded value, without sending it back.
    void update(float value) override;
    bool propertiesSane() override;
    void applyProperties() override;
    void showPopup() override;

    // What showPopup shows: the items with the current one ticked, where and how.
    juce::PopupMenu buildPopupMenu();
    juce::PopupMenu::Options popupOptions();
    // What the menu calls when it closes (0 for no choice): nothing once the box is gone.
    std::function<void(int)> popupFinishedCallback();

    bool isMultiColumn() const noexcept { return multiColumn; }

private:
    bool multiColumn = false;
    std::unique_ptr<JSComboBoxListener> listener;

    static Registrar registrar;
};
