#!/bin/bash
# Sets the voice rendering of bench-VoiceRender's mono rows beside FluidSynth's (Debian's package:
# apt-get install fluidsynth libfluidsynth-dev libjack-jackd2-dev; the last keeps the host test's
# jackd2, which libfluidsynth-dev's default JACK library would replace) for the same case: 128 mono
# voices of a looping 44.1 kHz sample at 48 kHz with four-point interpolation, "filter" with a 12 dB
# low-pass and a volume envelope ("FilterLP12 + ADSR to volume" here, the zone's low-pass and volume
# envelope there), "plain" without them here (FluidSynth's own filter and envelope run at their
# defaults).
# Each engine renders for the same CPU time on one pinned core, in alternating rounds (the order
# swaps every round); every round prints both figures in voice-seconds per CPU-second and their
# ratio, and the end the median ratio per case and the spread of the ratios. Not part of CI: the
# figures need a quiet core (the driver, benchmarks/fluidsynth/voices.cpp, is built here, outside
# the benchmark programs).
#
#   benchmarks/compare-fluidsynth.sh [--bench PATH] [--old PATH] [--rounds N] [--core N]
#                                    [--seconds S] [--voices N] [--pitches N] [--whole]
#                                    [--case filter|plain|both]
#   --bench  bench-VoiceRender to measure (default: the newest build*/benchmarks/ one)
#   --old    a second bench-VoiceRender (an older build with the mono rows) measured in the same
#            rounds, for old-against-new figures
#   --voices 16 or 128 for the benchmark rows; with --whole any count up to 256
#   --pitches the notes spread over that many keys a semitone apart around the sample's pitch (1,
#            the default, all at its pitch; the benchmark rows have 1 only, --whole 1..64)
#   --whole  each engine renders the same length of sound (S seconds of our engine's time at the
#            first round's pace) in a process of its own and is measured whole, user + system
#            time of the process (its set-up included), as a host's load shows it
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
bench=""
old=""
rounds=7
core=2
seconds=2
voices=128
pitches=1
whole=0
cases="filter plain"
while [ $# -gt 0 ]; do
    case "$1" in
    --bench) bench=$2; shift 2 ;;
    --old) old=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --voices) voices=$2; shift 2 ;;
    --pitches) pitches=$2; shift 2 ;;
    --whole) whole=1; shift ;;
    --case) if [ "$2" = both ]; then cases="filter plain"; else cases=$2; fi; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done
if [ "$whole" = 1 ]; then
    if ! [ "$voices" -ge 1 ] 2>/dev/null || [ "$voices" -gt 256 ] || ! [ "$pitches" -ge 1 ] 2>/dev/null ||
        [ "$pitches" -gt 64 ]; then
        echo "--voices 1..256 and --pitches 1..64 with --whole" >&2
        exit 2
    fi
    if [ ! -x /usr/bin/time ]; then
        echo "--whole measures with /usr/bin/time: apt-get install time" >&2
        exit 1
    fi
elif [ "$voices" != 16 ] && [ "$voices" != 128 ] || [ "$pitches" != 1 ]; then
    echo "--voices: bench-VoiceRender has mono rows of 16 and 128 voices at one pitch (--whole: any)" >&2
    exit 2
fi
if [ -z "$bench" ]; then
    bench=$(ls -t "$root"/build*/benchmarks/bench-VoiceRender 2>/dev/null | head -1 || true)
fi
if [ -z "$bench" ] || [ ! -x "$bench" ]; then
    echo "no bench-VoiceRender: build one (Release, VOMBRIX_BENCHMARKS=ON) or name it with --bench" >&2
    exit 1
fi
if ! pkg-config --exists fluidsynth; then
    echo "FluidSynth's development files are missing:" \
      "apt-get install fluidsynth libfluidsynth-dev libjack-jackd2-dev (which keeps jackd2)" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
driver="$work/fluidsynth-voices"
# shellcheck disable=SC2046
c++ -O2 -std=c++17 -o "$driver" "$here/fluidsynth/voices.cpp" $(pkg-config --cflags --libs fluidsynth)

# user + system seconds of a command's whole process, its output dropped
processTime() {
    { /usr/bin/time -f "%U %S" "$@" > /dev/null; } 2>&1 | tail -1 | awk '{ printf "%.3f\n", $1 + $2 }'
}
blocks=0 # --whole: the blocks every process renders, set in the first round

# voice-seconds per CPU-second of one bench-VoiceRender row (--whole: of its whole process)
ours() {
    local binary=$1 kind=$2
    if [ "$whole" = 1 ]; then
        local t
        t=$(processTime taskset -c "$core" "$binary" --render "$kind" "$voices" "$pitches" "$blocks")
        awk -v b="$blocks" -v n="$voices" -v t="$t" 'BEGIN { printf "%.1f\n", b * 64 / 48000 * n / t }'
        return
    fi
    taskset -c "$core" "$binary" --benchmark_filter="^monoElements/kind:$kind/voices:$voices/wide:1\$" \
        --benchmark_min_time="$seconds" 2>/dev/null |
        sed -n 's/.*voice_s_per_cpu_s=\([0-9.]*\)\([kM]\?\)\/s.*/\1 \2/p' |
        awk '{ v = $1; if ($2 == "k") v *= 1000; if ($2 == "M") v *= 1000000; printf "%.1f\n", v }'
}
theirs() {
    if [ "$whole" = 1 ]; then
        local t
        t=$(processTime taskset -c "$core" "$driver" "$1" "$voices" 0 "$pitches" "$blocks")
        awk -v b="$blocks" -v n="$voices" -v t="$t" 'BEGIN { printf "%.1f\n", b * 64 / 48000 * n / t }'
        return
    fi
    taskset -c "$core" "$driver" "$1" "$voices" "$seconds" "$pitches"
}
spread() {
    sort -g | awk '{ v[NR] = $1 } END { printf "%s-%s", v[1], v[NR] }'
}
median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "bench: $bench"
if [ -n "$old" ]; then echo "old:   $old"; fi
echo "core $core, $voices mono voices at $pitches pitches, $seconds CPU-seconds per figure, $rounds rounds" \
    "$([ "$whole" = 1 ] && echo "(whole processes, user + system)")"
echo "load: $(cut -d ' ' -f 1-3 /proc/loadavg) on $(nproc) cores"
for case in $cases; do
    if [ "$case" = filter ]; then kind=23; else kind=0; fi
    if [ "$whole" = 1 ]; then
        # The length that takes our engine about S seconds: a short trial run's pace.
        blocks=2000
        pace=$(ours "$bench" $kind)
        blocks=$(awk -v p="$pace" -v s="$seconds" -v n="$voices" 'BEGIN { b = int(p * s / n * 48000 / 64); print b < 2000 ? 2000 : b }')
    fi
    : > "$work/ratios-$case"
    : > "$work/old-$case"
    echo
    echo "case $case (voice-seconds per CPU-second)"
    for ((r = 1; r <= rounds; ++r)); do
        f="" n="" o=""
        if ((r % 2)); then
            f=$(theirs "$case")
            n=$(ours "$bench" $kind)
            if [ -n "$old" ]; then o=$(ours "$old" $kind); fi
        else
            if [ -n "$old" ]; then o=$(ours "$old" $kind); fi
            n=$(ours "$bench" $kind)
            f=$(theirs "$case")
        fi
        ratio=$(awk -v a="$n" -v b="$f" 'BEGIN { printf "%.3f", a / b }')
        echo "$ratio" >> "$work/ratios-$case"
        line="round $r: fluidsynth $f, bench $n, ratio $ratio"
        if [ -n "$old" ]; then
            oratio=$(awk -v a="$o" -v b="$f" 'BEGIN { printf "%.3f", a / b }')
            echo "$oratio" >> "$work/old-$case"
            line="$line; old $o, ratio $oratio"
        fi
        echo "$line"
    done
    echo "case $case: median ratio $(median < "$work/ratios-$case") ($(spread < "$work/ratios-$case"))$([ -n "$old" ] && echo ", old $(median < "$work/old-$case") ($(spread < "$work/old-$case"))")"
done
