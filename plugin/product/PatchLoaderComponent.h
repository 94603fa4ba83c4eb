#pragma once

#include "ControlFactory.h"
#include "IProgramListener.h"
#include "JSControlBase.h"
#include "PatchLoaderLaF.h"

#include <functional>
#include <vector>

class ProgramManagerBase;
struct Program;

// "patch_loader": the current preset's name in the editor's top bar, with " *" once it was edited
// since it was loaded or saved. It greys out the script's "Save" label ("savebutton") when there
// is nothing to save over, and a click opens a menu of the whole preset library: a sub-menu per
// category, grouped by bank, the current preset ticked; picking an entry loads it. The menu is
// asynchronous and built anew at every opening.
//
// Script keys: "identifier", "font", "font_size", "textAlign", "textColor", and the bounds, which
// it needs.
class PatchLoaderComponent final : public juce::Label, public JSControlBase, public IProgramListener
{
public:
    PatchLoaderComponent(PluginEditorBase* editor, juce::DynamicObject* properties);
    ~PatchLoaderComponent() override;

    static juce::Component* create(PluginEditorBase* editor, juce::DynamicObject* properties, DSPParameter*);

    void mouseUp(const juce::MouseEvent& event) override;
    void afterAddHook() override { updateText(); }
    bool isTextual() override { return false; }
    void programRestored() override { updateText(); }
    void programEditedChanged(bool) override { updateText(); }
    void programSaved() override { updateText(); }
    void applyProperties() override;
    bool propertiesSane() override { return hasPlacementProperties() && hasDimensionProperties(); }

    // The name (cut to 30 characters), its edited mark, and the state of "savebutton".
    void updateText();

    // The library's menu with its entries in item order (item n loads entries[n - 1]).
    juce::PopupMenu buildMenu(std::vector<Program*>& entries);
    void openPatchLoader();
    // What the menu calls when it closes (0 when dismissed): nothing once the label is gone.
    std::function<void(int)> menuFinishedCallback(std::vector<Program*> entries);
    // Loads the chosen entry; a preset that cannot be read changes nothing.
    void handleMenuResult(int result, const std::vector<Program*>& entries);

    PatchLoaderLaF& getLook() noexcept { return menuLook; }

    static constexpr juce::uint32 defaultTextColour = 0xFFFF6100;

private:
    PatchLoaderLaF menuLook;
    ProgramManagerBase* const programManager;

    static Registrar registrar;
};
