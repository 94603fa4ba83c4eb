/*
 * Opens the stored address, query parameters included, on mouse release and warns on failure.
 */
#include "OpenURLMouseListener.h"

#include "LinkOpener.h"

void OpenURLMouseListener::mouseUp(const juce::MouseEvent&)
{
    const auto address = url.toString(true);
    if (!LinkOpener::open(address))
        dialogs.showWarning("Pulvaran TOLLIS", "Could not open " + address, {});
}
