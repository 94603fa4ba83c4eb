// Built-ins that reach the instrument's script runtime: timing, events, event parameters,
// groups and zones, module parameters, the on-screen keyboard and MIDI patterns. Without a
// runtime (a script compiled on its own) they take their arguments and give neutral results.
#include "scripting/ScriptBuiltins.h"

#include "audio/Zone.h"
#include "scripting/MidiFile.h"
#include "scripting/ScriptBuiltinsSupport.h"
#include "scripting/ScriptInterface.h"
#include "scripting/ScriptProgram.h"
#include "scripting/UIControl.h"

#include <cmath>
#include <cstdio>

using namespace builtins;

// ---- Timing --------------------------------------------------------------------------------

void builtinBarPosPpq(VM& vm, int& s)
{
    // Handlers without arguments have no stack entry to reuse, so pushResult raises s by one
    // before writing. It runs with or without a runtime, so the stack depth after the call is the
    // same either way.
    ScriptInterface* r = runtimeOf(vm);
    pushResult(vm, s, r != nullptr ? r->barPosPpq() : 0);
}

void builtinDistanceBarStart(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    pushResult(vm, s, r != nullptr ? r->distanceBarStart() : 0);
}

void builtinNiSongPosition(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    // Beats become ticks at 960 to the beat: a position of 2.5 beats gives 2400.
    pushResult(vm, s, r != nullptr ? clampToInt(r->songPositionBeats() * 960.0) : 0);
}

namespace
{
// Script time is 32-bit: the uptime in milliseconds or microseconds wraps as integer arithmetic
// does, so that differences between two readings stay right across the wrap (the microsecond
// timer wraps every 71 minutes).
int32_t wrappedUptime(const ScriptInterface& r, double unitsPerSecond)
{
    // The value goes through int64_t first because converting a double that is out of range for
    // uint32_t is undefined, while narrowing one integer to another keeps the low 32 bits. At 3000
    // seconds the microsecond count 3000000000 comes out as -1294967296.
    return static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<int64_t>(r.uptimeSeconds() * unitsPerSecond)));
}
} // namespace

void builtinEngineUptime(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    pushResult(vm, s, r != nullptr ? wrappedUptime(*r, 1000.0) : 0);
}

void builtinKspTimer(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    // The subtraction is done unsigned because a signed one could overflow once the reading has
    // wrapped. With a base of 2147483000 and a true count of 2147484000, stored as -2147483296,
    // the difference is still 1000.
    pushResult(vm, s,
               r != nullptr ? static_cast<int32_t>(static_cast<uint32_t>(wrappedUptime(*r, 1000000.0)) -
                                                   static_cast<uint32_t>(r->timerBase))
                            : 0);
}

void builtinResetKspTimer(VM& vm, int& s)
{
    // Stores the microsecond reading that builtinKspTimer subtracts, so both must use the same
    // factor of 1000000. Nothing is lost without a runtime, since the timer then reads 0 anyway.
    if (ScriptInterface* r = runtimeOf(vm))
        r->timerBase = wrappedUptime(*r, 1000000.0);
    vm.dropArguments(s, 0, false);
}

namespace
{
double beatsPerSecond(VM& vm)
{
    ScriptInterface* r = runtimeOf(vm);
    // The fallback of 2 beats per second is 120 beats per minute. It keeps tick conversions
    // meaningful for a script without a runtime and keeps the division in ticksToMicroseconds away
    // from zero.
    return r != nullptr ? r->beatsPerSecondValue() : 2.0;
}

int32_t ticksToMicroseconds(VM& vm, int32_t ticks)
{
    // 1041.67 is 1000000 / 960, the microseconds in one tick at one beat per second. At 2 beats
    // per second, 960 ticks are 500000 microseconds.
    return clampToInt(ticks * 1041.6666666666667 / beatsPerSecond(vm));
}
} // namespace

void builtinWaitTicks(VM& vm, int& s)
{
    // The wait leaves the handler through s itself, which becomes minus the duration in
    // microseconds: 480 ticks at 2 beats per second set it to -250000. A duration of 0 or less
    // asks for no wait, so the argument is just dropped as in any other statement.
    const int32_t us = ticksToMicroseconds(vm, vm.stack[s].value);
    if (us >= 1)
        s = -us;
    else
        --s;
}

void builtinTicksToMs(VM& vm, int& s)
{
    // The result is in microseconds whatever the name says, so 960 ticks at 2 beats per second
    // give 500000. It replaces the argument in place, and s stays where it is.
    vm.setInteger(s, ticksToMicroseconds(vm, vm.stack[s].value));
}

void builtinMsToTicks(VM& vm, int& s)
{
    // The inverse of ticksToMicroseconds, so the argument is in microseconds too: 0.00096 is 960 /
    // 1000000, the ticks per microsecond at one beat per second. 500000 microseconds at 2 beats
    // per second work out to 960 ticks.
    vm.setInteger(s, clampToInt(vm.stack[s].value * 0.00096 * beatsPerSecond(vm)));
}

void builtinSetBarStart(VM& vm, int& s)
{
    if (ScriptInterface* r = runtimeOf(vm))
        r->set_bar_start(vm.stack[s].value);
    --s;
}

void builtinStopWait(VM& vm, int& s)
{
    // Args only notes where the arguments start and leaves s alone, so done must be assigned to s
    // on every path, with a runtime or without. With s at 5 and two arguments, the first is at 4
    // and done(false) returns 3.
    Args a(vm, s, 2);
    if (ScriptInterface* r = runtimeOf(vm))
        r->stop_wait(a.value(0), a.value(1));
    s = a.done(false);
}

// ---- Events --------------------------------------------------------------------------------

void builtinPlayNote(VM& vm, int& s)
{
    Args a(vm, s, 4);
    ScriptInterface* r = runtimeOf(vm);
    // The id is kept in a local because the result goes into the first argument's entry. Writing
    // it there before all four values are read would destroy the first one. Without a runtime the
    // id is 0, which builtinEventStatus treats as no event.
    const int id = r != nullptr ? r->play_note(a.value(0), a.value(1), a.value(2), a.value(3)) : 0;
    s = a.done(true);
    vm.setInteger(s, id);
}

void builtinNoteOff(VM& vm, int& s)
{
    if (ScriptInterface* r = runtimeOf(vm))
        r->note_off(vm.stack[s].value);
    --s;
}

void builtinIgnoreEvent(VM& vm, int& s)
{
    if (ScriptInterface* r = runtimeOf(vm))
        r->ignore_event(vm.stack[s].value);
    --s;
}

void builtinIgnoreController(VM& vm, int& s)
{
    if (ScriptInterface* r = runtimeOf(vm))
        r->ignore_controller();
    vm.dropArguments(s, 0, false);
}

void builtinSetController(VM& vm, int& s)
{
    Args a(vm, s, 2);
    // Controllers, RPN and NRPN share one runtime call and differ only in the leading selector, so
    // a change to set_cc_rpn_nrpn reaches all three handlers.
    if (ScriptInterface* r = runtimeOf(vm))
        r->set_cc_rpn_nrpn(ScriptProgram::Controller, a.value(0), a.value(1));
    s = a.done(false);
}

void builtinSetControllerHd(VM& vm, int& s)
{
    Args a(vm, s, 4);
    if (ScriptInterface* r = runtimeOf(vm))
        r->set_cc_hd(a.value(0), a.value(1), a.value(2), a.value(3));
    s = a.done(false);
}

void builtinSetRpn(VM& vm, int& s)
{
    Args a(vm, s, 2);
    if (ScriptInterface* r = runtimeOf(vm))
        r->set_cc_rpn_nrpn(ScriptProgram::Rpn, a.value(0), a.value(1));
    s = a.done(false);
}

void builtinSetNrpn(VM& vm, int& s)
{
    Args a(vm, s, 2);
    if (ScriptInterface* r = runtimeOf(vm))
        r->set_cc_rpn_nrpn(ScriptProgram::Nrpn, a.value(0), a.value(1));
    s = a.done(false);
}

void builtinEventStatus(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    const int id = vm.stack[s].value;
    // Ids below 1 are turned away before the lookup, which covers the 0 that builtinPlayNote gives
    // without a runtime and the negative values from builtinByMarks. An event that is found but
    // has no voice still reports 0.
    const ScriptEvent* e = r != nullptr && id >= 1 ? r->liveEvent(id) : nullptr;
    vm.setInteger(s, e != nullptr && e->firstVoice != nullptr ? 1 : 0);
}

void builtinGetEventIds(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    Variable* v = vm.stack[s].variable;
    int n = 0;
    // The runtime writes ids straight into the script's array, so it must be an integer array with
    // room for at least one element, and its size is passed as the limit. Any other argument gives
    // a count of 0 and is left untouched.
    if (r != nullptr && v != nullptr && v->type == Variable::IntegerArray && v->count > 0)
        n = r->get_event_ids(v->ints(), v->count);
    vm.setInteger(s, n);
}

namespace
{
// The second argument is a bit mask, so one call can change several marks. With marks at 5,
// setting 2 gives 7 and deleting 4 gives 1; the other bits keep their state. If getEvent finds no
// event, only the arguments are dropped.
void markEvent(VM& vm, int& s, bool set)
{
    Args a(vm, s, 2);
    if (ScriptInterface* r = runtimeOf(vm))
        if (ScriptEvent* e = r->getEvent(a.value(0)))
        {
            const auto mark = static_cast<uint32_t>(a.value(1));
            e->marks = set ? (e->marks | mark) : (e->marks & ~mark);
        }
    s = a.done(false);
}
} // namespace

void builtinSetEventMark(VM& vm, int& s)
{
    markEvent(vm, s, true);
}

void builtinDeleteEventMark(VM& vm, int& s)
{
    markEvent(vm, s, false);
}

void builtinByMarks(VM& vm, int& s)
{
    // Returning the negative keeps a mark set apart from event ids, which start at 1: marks 6
    // become -6. The negation is done as a double because negating the lowest 32-bit integer would
    // overflow.
    vm.setInteger(s, clampToInt(-static_cast<double>(vm.stack[s].value)));
}

void builtinMakePerfview(VM& vm, int& s)
{
    // This only raises the flag, so calling it again changes nothing.
    if (ScriptInterface* r = runtimeOf(vm))
        r->keepWaitsOnRelease = true;
    vm.dropArguments(s, 0, false);
}

void builtinPrintActiveEvents(VM& vm, int& s)
{
    if (ScriptInterface* r = runtimeOf(vm))
        r->print_active_events();
    vm.dropArguments(s, 0, false);
}

// ---- Event parameters ----------------------------------------------------------------------

namespace
{
// Shared path of the handlers that change one fixed event parameter; they differ in the parameter
// number and in whether a third argument follows. withFlag must be true only when n is 3: with two
// arguments, value(2) would read the entry above the top of the stack.
void eventPar(VM& vm, int& s, int n, int parameter, bool withFlag)
{
    Args a(vm, s, n);
    if (ScriptInterface* r = runtimeOf(vm))
        r->setEventPar(a.value(0), parameter, a.value(1), withFlag ? a.value(2) : 0);
    s = a.done(false);
}
} // namespace

void builtinChangeNote(VM& vm, int& s)
{
    eventPar(vm, s, 2, 12, false);
}

void builtinChangeVelo(VM& vm, int& s)
{
    eventPar(vm, s, 2, 18, false);
}

void builtinChangeTune(VM& vm, int& s)
{
    eventPar(vm, s, 3, 17, true);
}

void builtinChangeVol(VM& vm, int& s)
{
    eventPar(vm, s, 3, 19, true);
}

void builtinChangePan(VM& vm, int& s)
{
    eventPar(vm, s, 3, 13, true);
}

void builtinFadeIn(VM& vm, int& s)
{
    eventPar(vm, s, 2, 21, false);
}

void builtinFadeOut(VM& vm, int& s)
{
    eventPar(vm, s, 3, 22, true);
}

void builtinFadeOutAfter(VM& vm, int& s)
{
    Args a(vm, s, 3);
    if (ScriptInterface* r = runtimeOf(vm))
        r->fade_out_after(a.value(0), a.value(1), a.value(2));
    s = a.done(false);
}

void builtinSetEventPar(VM& vm, int& s)
{
    Args a(vm, s, 3);
    if (ScriptInterface* r = runtimeOf(vm))
        r->setEventPar(a.value(0), a.value(1), a.value(2), 0);
    s = a.done(false);
}

void builtinSetEventParArr(VM& vm, int& s)
{
    Args a(vm, s, 4);
    if (ScriptInterface* r = runtimeOf(vm))
        r->setEventPar(a.value(0), a.value(1), a.value(2), a.value(3));
    s = a.done(false);
}

void builtinGetEventPar(VM& vm, int& s)
{
    Args a(vm, s, 2);
    ScriptInterface* r = runtimeOf(vm);
    const int v = r != nullptr ? r->getEventPar(a.value(0), a.value(1), 0) : 0;
    s = a.done(true);
    vm.setInteger(s, v);
}

void builtinGetEventParArr(VM& vm, int& s)
{
    Args a(vm, s, 3);
    ScriptInterface* r = runtimeOf(vm);
    const int v = r != nullptr ? r->getEventPar(a.value(0), a.value(1), a.value(2)) : 0;
    s = a.done(true);
    vm.setInteger(s, v);
}

void builtinGroupOn(VM& vm, int& s)
{
    Args a(vm, s, 2);
    if (ScriptInterface* r = runtimeOf(vm))
        r->setEventPar(a.value(0), 9, 1, a.value(1));
    s = a.done(false);
}

void builtinGroupOff(VM& vm, int& s)
{
    Args a(vm, s, 2);
    if (ScriptInterface* r = runtimeOf(vm))
        r->setEventPar(a.value(0), 9, 0, a.value(1));
    s = a.done(false);
}

namespace
{
// Acts on the event that current() returns, so the script passes only a group. When there is no
// such event the call has no effect, but the argument is still removed to keep the stack balanced.
void allowOnCurrent(VM& vm, int& s, bool allow)
{
    if (ScriptInterface* r = runtimeOf(vm))
        if (ScriptEvent* e = r->current())
            r->allowGroup(e, r->groupCount(), vm.stack[s].value, allow);
    --s;
}
} // namespace

void builtinAllowGroup(VM& vm, int& s)
{
    allowOnCurrent(vm, s, true);
}

void builtinDisallowGroup(VM& vm, int& s)
{
    allowOnCurrent(vm, s, false);
}

// ---- Groups, zones, samples ----------------------------------------------------------------

void builtinFindGroup(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    vm.setInteger(s, r != nullptr ? r->find_group(vm.text(s)) : -1);
}

void builtinFindMapping(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    vm.setInteger(s, r != nullptr ? r->find_mapping(vm.text(s)) : -1);
}

void builtinFindZone(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    // Without a runtime this gives 0, whereas the group and mapping lookups above give -1, so a
    // caller can't test all three for the same value.
    vm.setInteger(s, r != nullptr ? r->find_zone(vm.text(s)) : 0);
}

void builtinGroupName(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    const char* name = r != nullptr ? r->group_name(vm.stack[s].value) : nullptr;
    // group_name may return null, and an empty text stands in for it so that the entry always
    // becomes a string.
    vm.setText(s, name != nullptr ? name : "");
}

void builtinGetNumZones(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    vm.setInteger(s, r != nullptr ? r->num_zones(vm.stack[s].value) : -1);
}

void builtinGetPurgeState(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    // purge_group serves both reading and writing. The value -9999999 in the second position marks
    // a read, which is why builtinPurgeGroup refuses to pass that number on from a script.
    vm.setInteger(s, r != nullptr ? r->purge_group(vm.stack[s].value, -9999999) : 0);
}

void builtinPurgeGroup(VM& vm, int& s)
{
    Args a(vm, s, 2);
    if (ScriptInterface* r = runtimeOf(vm); r != nullptr && a.value(1) != -9999999)
        r->purge_group(a.value(0), a.value(1));
    s = a.done(false);
}

void builtinGetSliceLength(VM& vm, int& s)
{
    Args a(vm, s, 2);
    ScriptInterface* r = runtimeOf(vm);
    const int v = r != nullptr ? r->get_slice_length_or_num_zones(a.value(0), a.value(1)) : -1;
    s = a.done(true);
    vm.setInteger(s, v);
}

void builtinGetSampleLength(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    // The number and the variable behind the argument are both handed over, because the runtime
    // takes the zone from this pair. The slice queries below do the same.
    vm.setInteger(s, r != nullptr ? r->get_sample_length(vm.stack[s].value, vm.stack[s].variable) : 0);
}

void builtinNumSlicesZone(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    vm.setInteger(
        s, r != nullptr ? r->slice_count_start_or_length(vm.stack[s].value, vm.stack[s].variable, 0, 0) : 0);
}

namespace
{
// The number in what selects the answer: 1 for the start and 2 for the length of the slice given
// by the second argument. builtinNumSlicesZone makes the same runtime call with 0 for the count,
// which needs no slice.
void sliceQuery(VM& vm, int& s, int what)
{
    Args a(vm, s, 2);
    ScriptInterface* r = runtimeOf(vm);
    const int v =
        r != nullptr ? r->slice_count_start_or_length(a.value(0), a.variable(0), what, a.value(1)) : 0;
    s = a.done(true);
    vm.setInteger(s, v);
}
} // namespace

void builtinZoneSliceStart(VM& vm, int& s)
{
    sliceQuery(vm, s, 1);
}

void builtinZoneSliceLength(VM& vm, int& s)
{
    sliceQuery(vm, s, 2);
}

void builtinAttachZone(VM& vm, int& s)
{
    Args a(vm, s, 3);
    ScriptInterface* r = runtimeOf(vm);
    Variable* v = a.variable(0);
    // The control's kind is checked first, so a variable without a control, or one whose control
    // isn't a waveform, is left unchanged.
    if (r != nullptr && v != nullptr && v->control != nullptr && v->control->kind == UIControl::Waveform)
        v->control->setMeterModule(r->findZone(a.value(1), nullptr));
    s = a.done(false);
}

void builtinAttachWaveform(VM& vm, int& s)
{
    Args a(vm, s, 2);
    if (ScriptInterface* r = runtimeOf(vm))
        r->attach_waveform(a.variable(0), a.value(1));
    s = a.done(false);
}

void builtinSetWaveform(VM& vm, int& s)
{
    Args a(vm, s, 4);
    if (ScriptInterface* r = runtimeOf(vm))
        r->set_waveform(a.variable(0), a.value(1), a.value(2), a.value(3));
    s = a.done(false);
}

void builtinAttachMeter(VM& vm, int& s)
{
    Args a(vm, s, 3);
    if (ScriptInterface* r = runtimeOf(vm))
        r->attach_meter(a.variable(0), a.value(1), a.value(2));
    s = a.done(false);
}

void builtinAttachLevelMeter(VM& vm, int& s)
{
    Args a(vm, s, 5);
    if (ScriptInterface* r = runtimeOf(vm))
        r->attach_meter(a.variable(0), clampToInt(0x100001 + static_cast<double>(a.value(4))), 0);
    s = a.done(false);
}

void builtinOutputChannelName(VM& vm, int& s)
{
    char text[16];
    // Channels count from 0 in the script and from 1 in the name, so channel 0 reads "1". The sum
    // is taken in 64 bits because adding 1 to the largest 32-bit value would overflow; the longest
    // text is 11 characters and fits the buffer.
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(vm.stack[s].value) + 1);
    vm.setText(s, text);
}

// ---- Module parameters ---------------------------------------------------------------------

void builtinGetModuleParam(VM& vm, int& s)
{
    Args a(vm, s, 5);
    ScriptInterface* r = runtimeOf(vm);
    // The fifth argument is a destination: its variable and index are passed instead of its value,
    // and the last parameter, true, selects reading. What the script gets back is the call's
    // status, not the parameter's value.
    const int ok = r != nullptr ? r->get_set_module_param(a.value(0), a.value(1), a.value(2), a.value(3), 0,
                                                          a.variable(4), a.index(4), true)
                                : 0;
    s = a.done(true);
    vm.setInteger(s, ok);
}

void builtinSetModuleParam(VM& vm, int& s)
{
    Args a(vm, s, 5);
    if (ScriptInterface* r = runtimeOf(vm))
        r->get_set_module_param(a.value(0), a.value(1), a.value(2), a.value(3), a.value(4), nullptr, 0,
                                false);
    s = a.done(false);
}

void builtinSetEnginePar(VM& vm, int& s)
{
    Args a(vm, s, 5);
    if (ScriptInterface* r = runtimeOf(vm))
        r->get_set_module_param(a.value(2), a.value(3), 0, a.value(0), a.value(1), nullptr, 0, false);
    s = a.done(false);
}

void builtinSetModDest(VM& vm, int& s)
{
    Args a(vm, s, 5);
    if (ScriptInterface* r = runtimeOf(vm))
    {
        const int hi = a.value(2);
        // Packs two numbers into one code, the high one times 256. When the high one isn't 0 the
        // total drops by 1, so 3 and 5 give 768 + 5 - 1 = 772, while 0 and 5 give plain 5.
        // Unsigned arithmetic lets oversized script values wrap instead of overflowing.
        int32_t code = static_cast<int32_t>(static_cast<uint32_t>(hi) * 256u +
                                            static_cast<uint32_t>(a.value(3)) - (hi != 0 ? 1u : 0u));
        // The extra bit lies above the packed pair as long as both numbers are small: 772 becomes
        // 262916.
        if (a.value(4) != 0)
            code |= 0x40000;
        // The script counts the second argument from 1 and the runtime from 0.
        r->set_mod_dest(a.value(0), a.value(1) - 1, code);
    }
    s = a.done(false);
}

// ---- On-screen keyboard --------------------------------------------------------------------

void builtinSetKeyColor(VM& vm, int& s)
{
    Args a(vm, s, 2);
    if (ScriptInterface* r = runtimeOf(vm))
        r->set_key_display(a.value(0), a.value(0), a.value(1), nullptr);
    s = a.done(false);
}

void builtinSetKeyDisplay(VM& vm, int& s)
{
    Args a(vm, s, 3);
    if (ScriptInterface* r = runtimeOf(vm))
        r->set_key_display(a.value(0), a.value(1), a.value(2), nullptr);
    s = a.done(false);
}

void builtinSetKeyName(VM& vm, int& s)
{
    Args a(vm, s, 2);
    // The name is read as text, so an entry that isn't a string skips the call. The colour
    // position gets -1, since only a name is being given.
    if (ScriptInterface* r = runtimeOf(vm); r != nullptr && vm.isString(a.base + 1))
        r->set_key_display(a.value(0), a.value(0), -1, vm.text(a.base + 1));
    s = a.done(false);
}

void builtinSetKeySelected(VM& vm, int& s)
{
    Args a(vm, s, 2);
    if (ScriptInterface* r = runtimeOf(vm))
        r->set_key_selected(a.value(0), a.value(1) != 0);
    s = a.done(false);
}

// ---- MIDI patterns -------------------------------------------------------------------------

void builtinLoadMidiFile(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    int v = -1;
    if (r != nullptr)
        v = vm.isString(s) ? r->load_midi_file(vm.text(s), -1)
                           : r->load_midi_file(nullptr, vm.stack[s].value);
    vm.setInteger(s, v);
}

namespace
{
// Moves through the current pattern. The number in how stands for first (0), previous at (1),
// previous (2), next (3), next at (4) and last (5); builtinMfGetEvent also passes 0 but sets
// byIndex. The second argument is read only when n is above 1, because a one-argument call has
// nothing at that position.
void navigate(VM& vm, int& s, int n, int how, bool byIndex)
{
    Args a(vm, s, n);
    ScriptInterface* r = runtimeOf(vm);
    const int v = r != nullptr ? r->midiNavigate(a.value(0), how, n > 1 ? a.value(1) : 0, byIndex) : -1;
    s = a.done(true);
    vm.setInteger(s, v);
}

// Returns a pointer into the runtime rather than a copy, for use within one handler. It is null
// only without a runtime, so the getters below also answer before a pattern has been loaded.
const MIDIEvent* currentPatternEvent(VM& vm)
{
    ScriptInterface* r = runtimeOf(vm);
    return r != nullptr ? &r->currentMidiEvent : nullptr;
}
} // namespace

void builtinMfGetFirst(VM& vm, int& s)
{
    navigate(vm, s, 1, 0, false);
}

void builtinMfGetLast(VM& vm, int& s)
{
    navigate(vm, s, 1, 5, false);
}

void builtinMfGetNext(VM& vm, int& s)
{
    navigate(vm, s, 1, 3, false);
}

void builtinMfGetPrev(VM& vm, int& s)
{
    navigate(vm, s, 1, 2, false);
}

void builtinMfGetNextAt(VM& vm, int& s)
{
    navigate(vm, s, 2, 4, false);
}

void builtinMfGetPrevAt(VM& vm, int& s)
{
    navigate(vm, s, 2, 1, false);
}

void builtinMfGetEvent(VM& vm, int& s)
{
    navigate(vm, s, 2, 0, true);
}

void builtinMfGetNumTracks(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    pushResult(vm, s, r != nullptr && r->currentMidiFile != nullptr ? r->currentMidiFile->getNumTracks() : 0);
}

void builtinMfGetNumEvents(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    vm.setInteger(s, r != nullptr && r->currentMidiFile != nullptr
                         ? r->currentMidiFile->getNumEvents(vm.stack[s].value)
                         : 0);
}

void builtinMfGetIndex(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    pushResult(vm, s,
               r != nullptr && r->currentMidiFile != nullptr ? r->currentMidiFile->getEventIndex() : -1);
}

void builtinMfGetPos(VM& vm, int& s)
{
    const MIDIEvent* e = currentPatternEvent(vm);
    pushResult(vm, s, e != nullptr ? e->tick : 0);
}

void builtinMfGetByteOne(VM& vm, int& s)
{
    const MIDIEvent* e = currentPatternEvent(vm);
    pushResult(vm, s, e != nullptr ? e->data1 : 0);
}

void builtinMfGetByteTwo(VM& vm, int& s)
{
    const MIDIEvent* e = currentPatternEvent(vm);
    pushResult(vm, s, e != nullptr ? e->data2 : 0);
}

void builtinMfGetCommand(VM& vm, int& s)
{
    const MIDIEvent* e = currentPatternEvent(vm);
    // A channel message's status byte holds the command in its upper half and the channel in its
    // lower half. 0x93 gives 0x90 here and 3 in builtinMfGetChannel, where channels count from 0.
    pushResult(vm, s, e != nullptr ? e->status & 0xF0 : 0);
}

void builtinMfGetChannel(VM& vm, int& s)
{
    const MIDIEvent* e = currentPatternEvent(vm);
    pushResult(vm, s, e != nullptr ? e->status & 0x0F : 0);
}

void builtinMfGetTrackIdx(VM& vm, int& s)
{
    const MIDIEvent* e = currentPatternEvent(vm);
    pushResult(vm, s, e != nullptr ? e->track : 0);
}

void builtinMfGetLength(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    pushResult(vm, s, r != nullptr ? r->get_midi_event_length() : 0);
}

void builtinMfGetBarTicks(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    pushResult(vm, s, r != nullptr ? r->getMidiTicksPerBar() : 0);
}

void builtinMfGetName(VM& vm, int& s)
{
    ScriptInterface* r = runtimeOf(vm);
    const char* name = r != nullptr ? r->get_midi_name(vm.stack[s].value) : nullptr;
    vm.setText(s, name != nullptr ? name : "");
}
