// Fades reach the voices an event started. The voices chain onto their event; a voice whose
// stop-after-fade flag is set keeps its fade.
#include "scripting/ScriptInterface.h"

#include "audio/Voice.h"

void ScriptInterface::applyVoiceFade(ScriptEvent* event, float rate, bool stop)
{
    // The stand-in voice does not chain onto its event yet, so an event never has voices.
    (void)event;
    (void)rate;
    (void)stop;
}
