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
    """The peak of the channels at each frame, and the sample rate."""
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            sys.exit(f"check-onsets: {path}: expected 16-bit samples")
        channels = w.getnchannels()
        rate = w.getframerate()
        raw = w.readframes(w.getnframes())
    samples = struct.unpack(f"<{len(raw) // 2}h", raw)
    return [max(abs(s) for s in samples[i:i + channels]) / 32768.0 for i in range(0, len(samples), channels)], rate


def main():
    if sys.argv[1] in ("--silent", "--sounding"):
        path = sys.argv[2]
        level, rate = levels(path)
        peak = max(level, default=0.0)
        span = f"{len(level)} frames ({len(level) / rate:.1f} s) of {path}"
        if sys.argv[1] == "--silent":
            if not level or peak >= SILENCE:
                sys.exit(f"check-onsets: {span} should be silent, but peak at {peak:.4f} (silence is below {SILENCE})")
            print(f"silent, as it should be: peak {peak:.4f} (below {SILENCE}) over {span}")
        else:
            if peak < SILENCE:
                sys.exit(f"check-onsets: {span} should sound, but peak at {peak:.4f} (silence is below {SILENCE})")
            print(f"sounding, as it should: peak {peak:.4f} (silence is below {SILENCE}) over {span}")
        return
    path, loop, period = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    level, _ = levels(path)
    peak = max(level, default=0.0)
    if peak < SILENCE:
        sys.exit(f"check-onsets: the recording is silent (peak {peak:.4f})")

    onsets = []
    threshold = peak / 2
    for frame, value in enumerate(level):
        if value >= threshold and (not onsets or frame - onsets[-1] > loop // 2):
            onsets.append(frame)
    gaps = [b - a for a, b in zip(onsets, onsets[1:])]
    print(f"{path}: peak {peak:.3f}; the looped note starts at frames {onsets}, gaps {gaps} "
          f"(wanted {loop}, or short by whole host periods of {period} where a cycle came late)")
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
