/*
 * Turns mouse and combo box events into calls of named callbacks. Each handler passes its map to
 * fire(), which takes the name from the control's action object. That happens at the moment of the
 * event, so no callback is tied to a control beforehand.
 */
#include "JSActionListener.h"

#include "JSControlBase.h"

void JSActionListener::addAction(const juce::String& name, ActionCallback callback, bool onMouseDown)
{
    (onMouseDown ? mouseDownActions : mouseUpActions)[name] = std::move(callback);
}

void JSActionListener::fire(const std::map<juce::String, ActionCallback>& actions, juce::Component* component,
                            const juce::MouseEvent* event)
{
    auto* control = dynamic_cast<JSControlBase*>(component);
    if (control == nullptr || control->getAction() == nullptr)
        return;
    if (event != nullptr)
    {
        // Only strictly inside the control: a release on its edge fires nothing.
        const auto at = event->getEventRelativeTo(component).getPosition();
        // In a control 100 points wide, x from 1 to 99 fires; 0 and 100 do not.
        if (at.x <= 0 || at.x >= component->getWidth() || at.y <= 0 || at.y >= component->getHeight())
            return;
    }
    const auto name = control->getAction()->getProperty("name").toString();
    const auto found = actions.find(name);
    if (found != actions.end() && found->second)
        found->second(control, control->getAction());
}

void JSActionListener::mouseUp(const juce::MouseEvent& event)
{
    fire(mouseUpActions, event.eventComponent, &event);
}

void JSActionListener::mouseDown(const juce::MouseEvent& event)
{
    fire(mouseDownActions, event.eventComponent, &event);
}

void JSActionListener::comboBoxChanged(juce::ComboBox* box)
{
    // A selection has no mouse position, so the inside test is skipped. A name registered in both
    // maps runs both callbacks, the press one first.
    fire(mouseDownActions, box, nullptr);
    fire(mouseUpActions, box, nullptr);
}
