/*
 * Constant initialisation sets the hooks to null before static initialisers install theirs.
 */
#include "audio/ElementHooks.h"

void (*ElementHooks::elementInitAudio)(Module*, Context*, int) = nullptr;
void (*ElementHooks::wavetableInserted)(Module*) = nullptr;
void (*ElementHooks::midiFileInserted)(Module*) = nullptr;
