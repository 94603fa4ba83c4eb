// Built-ins whose behaviour needs the instrument's script runtime (events, groups, zones,
// module parameters, timing, MIDI patterns, arrays and global storage). Until that runtime
// provides them they honour their signatures: they take their arguments and leave 0.
#include "scripting/ScriptBuiltins.h"
#include "scripting/VM.h"

void builtinBarPosPpq(VM& vm, int& s)
{
    vm.dropArguments(s, 0, true);
}

void builtinDistanceBarStart(VM& vm, int& s)
{
    vm.dropArguments(s, 0, true);
}

void builtinEngineUptime(VM& vm, int& s)
{
    vm.dropArguments(s, 0, true);
}

void builtinKspTimer(VM& vm, int& s)
{
    vm.dropArguments(s, 0, true);
}

void builtinNiSongPosition(VM& vm, int& s)
{
    vm.dropArguments(s, 0, true);
}

void builtinAddMenuItem(VM& vm, int& s)
{
    vm.dropArguments(s, 3, false);
}

void builtinAddStep(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinAddTextLine(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinAllowGroup(VM& vm, int& s)
{
    vm.dropArguments(s, 1, false);
}

void builtinArrayCopy(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinArrayEqual(VM& vm, int& s)
{
    vm.dropArguments(s, 2, true);
}

void builtinAttachLevelMeter(VM& vm, int& s)
{
    vm.dropArguments(s, 5, false);
}

void builtinAttachMeter(VM& vm, int& s)
{
    vm.dropArguments(s, 3, false);
}

void builtinAttachWaveform(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinAttachZone(VM& vm, int& s)
{
    vm.dropArguments(s, 3, false);
}

void builtinByMarks(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinChangeNote(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinChangePan(VM& vm, int& s)
{
    vm.dropArguments(s, 3, false);
}

void builtinChangeTune(VM& vm, int& s)
{
    vm.dropArguments(s, 3, false);
}

void builtinChangeVelo(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinChangeVol(VM& vm, int& s)
{
    vm.dropArguments(s, 3, false);
}

void builtinDeleteEventMark(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinDisallowGroup(VM& vm, int& s)
{
    vm.dropArguments(s, 1, false);
}

void builtinEventStatus(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinFadeIn(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinFadeOut(VM& vm, int& s)
{
    vm.dropArguments(s, 3, false);
}

void builtinFadeOutAfter(VM& vm, int& s)
{
    vm.dropArguments(s, 3, false);
}

void builtinFindGroup(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinFindMapping(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinFindZone(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinGetControlPar(VM& vm, int& s)
{
    vm.dropArguments(s, 2, true);
}

void builtinGetEventIds(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinGetEventPar(VM& vm, int& s)
{
    vm.dropArguments(s, 2, true);
}

void builtinGetEventParArr(VM& vm, int& s)
{
    vm.dropArguments(s, 3, true);
}

void builtinGetModuleParam(VM& vm, int& s)
{
    vm.dropArguments(s, 5, true);
}

void builtinGetNumZones(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinGetPurgeState(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinGetSliceLength(VM& vm, int& s)
{
    vm.dropArguments(s, 2, true);
}

void builtinGetSampleLength(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinGetUiId(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinGroupName(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinGroupOff(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinGroupOn(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinHidePart(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinIdentifyChord(VM& vm, int& s)
{
    vm.dropArguments(s, 2, true);
}

void builtinIdentifyChordAndBass(VM& vm, int& s)
{
    vm.dropArguments(s, 3, true);
}

void builtinIdentifyInterval(VM& vm, int& s)
{
    vm.dropArguments(s, 2, true);
}

void builtinIgnoreController(VM& vm, int& s)
{
    vm.dropArguments(s, 0, false);
}

void builtinIgnoreEvent(VM& vm, int& s)
{
    vm.dropArguments(s, 1, false);
}

void builtinLoadArray(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinLoadMidiFile(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinMakePerfview(VM& vm, int& s)
{
    vm.dropArguments(s, 0, false);
}

void builtinMfGetBarTicks(VM& vm, int& s)
{
    vm.dropArguments(s, 0, true);
}

void builtinMfGetByteOne(VM& vm, int& s)
{
    vm.dropArguments(s, 0, true);
}

void builtinMfGetByteTwo(VM& vm, int& s)
{
    vm.dropArguments(s, 0, true);
}

void builtinMfGetChannel(VM& vm, int& s)
{
    vm.dropArguments(s, 0, true);
}

void builtinMfGetCommand(VM& vm, int& s)
{
    vm.dropArguments(s, 0, true);
}

void builtinMfGetEvent(VM& vm, int& s)
{
    vm.dropArguments(s, 2, true);
}

void builtinMfGetFirst(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinMfGetIndex(VM& vm, int& s)
{
    vm.dropArguments(s, 0, true);
}

void builtinMfGetLast(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinMfGetLength(VM& vm, int& s)
{
    vm.dropArguments(s, 0, true);
}

void builtinMfGetName(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinMfGetNext(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinMfGetNextAt(VM& vm, int& s)
{
    vm.dropArguments(s, 2, true);
}

void builtinMfGetNumEvents(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinMfGetNumTracks(VM& vm, int& s)
{
    vm.dropArguments(s, 0, true);
}

void builtinMfGetPos(VM& vm, int& s)
{
    vm.dropArguments(s, 0, true);
}

void builtinMfGetPrev(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinMfGetPrevAt(VM& vm, int& s)
{
    vm.dropArguments(s, 2, true);
}

void builtinMfGetTrackIdx(VM& vm, int& s)
{
    vm.dropArguments(s, 0, true);
}

void builtinMsToTicks(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinNoteOff(VM& vm, int& s)
{
    vm.dropArguments(s, 1, false);
}

void builtinNumElements(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinNumSlicesZone(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinOutputChannelName(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinPgsCreateKey(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinPgsGetKeyVal(VM& vm, int& s)
{
    vm.dropArguments(s, 2, true);
}

void builtinPgsKeyExists(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinPgsSetKeyVal(VM& vm, int& s)
{
    vm.dropArguments(s, 3, false);
}

void builtinPgsCreateStrKey(VM& vm, int& s)
{
    vm.dropArguments(s, 1, false);
}

void builtinPgsGetStrKeyVal(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinPgsSetStrKeyVal(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinPlayNote(VM& vm, int& s)
{
    vm.dropArguments(s, 4, true);
}

void builtinPrintActiveEvents(VM& vm, int& s)
{
    vm.dropArguments(s, 0, false);
}

void builtinPurgeGroup(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinReadPersistentVar(VM& vm, int& s)
{
    vm.dropArguments(s, 1, false);
}

void builtinResetKspTimer(VM& vm, int& s)
{
    vm.dropArguments(s, 0, false);
}

void builtinSaveArray(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinSearch(VM& vm, int& s)
{
    vm.dropArguments(s, 2, true);
}

void builtinSetBarStart(VM& vm, int& s)
{
    vm.dropArguments(s, 1, false);
}

void builtinSetControlHelp(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinSetControlPar(VM& vm, int& s)
{
    vm.dropArguments(s, 3, false);
}

void builtinSetControlParStr(VM& vm, int& s)
{
    vm.dropArguments(s, 3, false);
}

void builtinSetController(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinSetControllerHd(VM& vm, int& s)
{
    vm.dropArguments(s, 4, false);
}

void builtinSetEnginePar(VM& vm, int& s)
{
    vm.dropArguments(s, 5, false);
}

void builtinSetEventMark(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinSetEventPar(VM& vm, int& s)
{
    vm.dropArguments(s, 3, false);
}

void builtinSetEventParArr(VM& vm, int& s)
{
    vm.dropArguments(s, 4, false);
}

void builtinSetKeyColor(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinSetKeyDisplay(VM& vm, int& s)
{
    vm.dropArguments(s, 3, false);
}

void builtinSetKeyName(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinSetKeySelected(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinSetKnobDefval(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinSetKnobUnit(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinSetModuleParam(VM& vm, int& s)
{
    vm.dropArguments(s, 5, false);
}

void builtinSetModDest(VM& vm, int& s)
{
    vm.dropArguments(s, 5, false);
}

void builtinSetNrpn(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinSetRpn(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinSetText(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinSetWaveform(VM& vm, int& s)
{
    vm.dropArguments(s, 4, false);
}

void builtinSort(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinStopWait(VM& vm, int& s)
{
    vm.dropArguments(s, 2, false);
}

void builtinTicksToMs(VM& vm, int& s)
{
    vm.dropArguments(s, 1, true);
}

void builtinWaitTicks(VM& vm, int& s)
{
    vm.dropArguments(s, 1, false);
}

void builtinZoneSliceLength(VM& vm, int& s)
{
    vm.dropArguments(s, 2, true);
}

void builtinZoneSliceStart(VM& vm, int& s)
{
    vm.dropArguments(s, 2, true);
}
