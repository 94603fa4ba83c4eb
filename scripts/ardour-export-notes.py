#!/usr/bin/env python3
"""Adds notes to the session scripts/ardour-export.lua made: a MIDI file of 64 sixteenths at 120 bpm
(keys 36 to 47) in a region on every MIDI playlist, and the session range 0 to 10 s, which is what
ardour7-export renders. Ardour 7 writes regions in beats (1,920 a quarter) and positions in
superclock units (282,240,000 a second).
  ardour-export-notes.py SESSION_DIR"""
import os, re, struct, sys
from pathlib import Path
folder = Path(sys.argv[1]); name = "repeat"
state_file = folder / f"{name}.ardour"
state = state_file.read_text()
ppq = 480
events = []
for i in range(64):
    t = i * ppq // 4
    key = 36 + i % 12
    events.append((t, bytes([0x90, key, 100])))
    events.append((t + ppq // 8, bytes([0x80, key, 0])))
# TROMLEK_PROGRAM_CHANGE="PROGRAM@TICK" adds a program change on channel 1 at that tick (480 a
# quarter, a quarter 0.5 s), before the notes of its tick (scripts/ardour-program-change).
change = os.environ.get("TROMLEK_PROGRAM_CHANGE")
if change:
    program, tick = (int(x) for x in change.split("@"))
    events.append((tick, bytes([0xC0, program])))
events.sort(key=lambda e: (e[0], e[1][0] != 0xC0))
def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F)); n >>= 7
    return bytes(reversed(out))
track = b""; last = 0
for t, data in events:
    track += vlq(t - last) + data; last = t
track += vlq(0) + b"\xff\x2f\x00"
smf = b"MThd" + struct.pack(">IHHH", 6, 0, 1, ppq) + b"MTrk" + struct.pack(">I", len(track)) + track
midifiles = folder / "interchange" / folder.name / "midifiles"
midifiles.mkdir(parents=True, exist_ok=True)
beats = 20  # 10 s at 120 bpm
ticks = 1920
sources, regions = [], {}
next_id = 900000
for m in re.finditer(r'<Playlist id="(\d+)" name="([^"]+)" type="midi"[^>]*/>', state):
    pid, pname = m.group(1), m.group(2)
    fname = f"{pname}-notes.mid"
    (midifiles / fname).write_bytes(smf)
    sid, rid = next_id, next_id + 1; next_id += 2
    sources.append(f'<Source name="{fname}" type="midi" flags="" id="{sid}" take-id="" natural-position="b0" origin=""/>')
    regions[m.group(0)] = (m.group(0)[:-2] + ">" +
        f'<Region name="{pname}-notes" muted="0" opaque="1" locked="0" video-locked="0" automatic="0" whole-file="0" '
        f'import="0" external="0" sync-marked="0" left-of-split="0" right-of-split="0" hidden="0" position-locked="0" '
        f'valid-transients="0" start="b0" length="b{beats*ticks}@b0" position="b0" sync-position="b0" ancestral-start="b0" '
        f'ancestral-length="b0@b0" stretch="1" shift="1" layering-index="0" tags="" contents="0" rgroup="0" id="{rid}" '
        f'type="midi" first-edit="nothing" source-0="{sid}" master-source-0="{sid}" channels="1"/></Playlist>')
for old, new in regions.items():
    state = state.replace(old, new)
state = state.replace("<Sources/>", "<Sources>" + "".join(sources) + "</Sources>", 1)
sc = 282240000
state = state.replace("<Locations/>", f'<Locations><Location id="899999" name="session" start="a0" end="a{10*sc}" flags="IsSessionRange" locked="0" timestamp="0" cue="0"/></Locations>', 1)
state_file.write_text(state)
print("ardour-export-notes: notes on %d MIDI playlists" % len(regions))
