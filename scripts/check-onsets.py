#!/usr/bin/env python3
"""Checks a 16-bit stereo WAV recording of a looped note: it is not silent, and its onsets (the
first frame of each hit that reaches half the recording's peak) lie one loop apart.
    check-onsets.py RECORDING.wav LOOP_FRAMES HOST_PERIOD_FRAMES
    check-onsets.py --silent RECORDING.wav     (the recording must be silent instead)
    check-onsets.py --sounding RECORDING.wav   (the recording must not be silent)

The plug-in places every note on its exact frame, so most gaps are the loop to the frame. A JACK
server with the dummy driver and no realtime scheduling may let a late cycle pass, which shifts
the sequencer's clock against the recorder's by whole periods: such a gap is short by a few whole
periods, to the frame."""
import struct
import sys
import wave

EXACT = 2  # frames a gap may be off the loop and still count as exact
MAX_SKIPPED = 4  # host periods one gap may lose to late cycles
SILENCE = 0.01  # a peak below this is taken as silence


def levels(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            sys.exit(f"check-onsets: {path}: expected 16-bit samples")
        channels = w.getnchannels()
        raw = w.readframes(w.getnframes())
    samples = struct.unpack(f"<{len(raw) // 2}h", raw)
    return [max(abs(s) for s in samples[i:i + channels]) / 32768.0 for i in range(0, len(samples), channels)]


def main():
    if sys.argv[1] in ("--silent", "--sounding"):
        level = levels(sys.argv[2])
        peak = max(level, default=0.0)
        print(f"peak {peak:.4f} over {len(level)} frames")
        if sys.argv[1] == "--silent" and (not level or peak >= SILENCE):
            sys.exit(f"check-onsets: the recording is not silent (peak {peak:.4f})")
        if sys.argv[1] == "--sounding" and peak < SILENCE:
            sys.exit(f"check-onsets: the recording is silent (peak {peak:.4f})")
        return
    path, loop, period = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    level = levels(path)
    peak = max(level, default=0.0)
    if peak < SILENCE:
        sys.exit(f"check-onsets: the recording is silent (peak {peak:.4f})")

    onsets = []
    threshold = peak / 2
    for frame, value in enumerate(level):
        if value >= threshold and (not onsets or frame - onsets[-1] > loop // 2):
            onsets.append(frame)
    gaps = [b - a for a, b in zip(onsets, onsets[1:])]
    print(f"peak {peak:.3f}, onsets at {onsets}, gaps {gaps}")
    if len(onsets) < 3:
        sys.exit(f"check-onsets: {len(onsets)} onsets, expected a note every {loop} frames")
    def on_grid(gap):
        short = loop - gap
        periods = round(short / period)
        return 0 <= periods <= MAX_SKIPPED and abs(short - periods * period) <= EXACT

    if not all(on_grid(g) for g in gaps):
        sys.exit(f"check-onsets: onsets not {loop} frames apart: {gaps}")
    exact = sum(1 for g in gaps if abs(g - loop) <= EXACT)
    if 2 * exact < len(gaps):
        sys.exit(f"check-onsets: fewer than half the gaps are exactly {loop} frames: {gaps}")


if __name__ == "__main__":
    main()
