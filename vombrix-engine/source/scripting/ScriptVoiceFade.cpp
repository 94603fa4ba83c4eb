// Fades reach the voices an event started. The voices chain onto their event; a voice whose
// stop-after-fade flag is set keeps its fade.
#include "scripting/ScriptInterface.h"

#include "audio/Voice.h"

void ScriptInterface::applyVoiceFade(ScriptEvent* event, float rate, bool stop)
{
    for (Voice* v = event->firstVoice; v != nullptr; v = v->nextInEvent)
    {
        if (v->fading)
            continue;
        v->fadeRate = rate;
        v->fading = stop;
    }
}
