#!/usr/bin/env bash
# Set-up and build entry points.
#   ./make.sh demo   install what is needed, build, and render the demo beat to build-release/demo/demo.wav
#   ./make.sh test   install what is needed, build everything, and run the tests
#   ./make.sh tsan   build the engine's tests with ThreadSanitizer and run them
#   ./make.sh fuzz [SECONDS]   build the fuzz targets and run each on its seed corpus
#   ./make.sh host-test   build the whole tree as a release (no sanitizers) and run its tests, play the LV2 in
#                         jalv, and work the editor of the VST3 (in a test host of our own) and of the
#                         stand-alone on a virtual display, then install and uninstall them into temporary
#                         folders (for a user and for all users)
#   ./make.sh install     build the plug-in and its stand-alone program and install them for this user
#                         (PREFIX=/usr/local as root: for all users); ./make.sh uninstall removes them again
#                         (with the same PREFIX)
set -euo pipefail
cd "$(dirname "$0")"

# Parallel jobs: one per core, as many as the memory free now allows. Most compile steps need well
# under 1 GB, none of ours more than about 1 GB; the largest are JUCE's modules in the sanitizer build
# (juce_gui_basics and juce_audio_processors about 1.5 and 1.3 GB, the rest under 1 GB). A job is
# given 1.5 GB, so that any mix of steps fits. Link-time-optimised links run a compiler per core
# each: as many links at once as there is room for 3 GB each (VOMBRIX_LINK_JOBS, a Ninja pool).
# VOMBRIX_JOBS overrides the count.
cores=$(nproc)
available_mb=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo 2>/dev/null || true)
if [ -n "${VOMBRIX_JOBS:-}" ]; then
  jobs=$VOMBRIX_JOBS
elif [ -n "$available_mb" ]; then
  jobs=$((available_mb / 1536))
  [ "$jobs" -gt "$cores" ] && jobs=$cores
else
  jobs=$cores
fi
[ "$jobs" -lt 1 ] && jobs=1
link_jobs=$(( ${available_mb:-$((jobs * 1536))} / 3072 ))
[ "$link_jobs" -gt "$jobs" ] && link_jobs=$jobs
[ "$link_jobs" -lt 1 ] && link_jobs=1

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVOMBRIX_LINK_JOBS="$link_jobs" "$@" >/dev/null
  local job_word=jobs link_word=links
  [ "$jobs" -eq 1 ] && job_word=job
  [ "$link_jobs" -eq 1 ] && link_word=link
  echo "building in $dir with $jobs parallel $job_word ($cores cores, ${available_mb:-?} MB of memory available;" \
    "at most $link_jobs $link_word at once)"
}

configure_and_build() { # dir, extra cmake args...
  local dir=$1; shift
  configure "$dir" "$@"
  ninja -C "$dir" -j "$jobs"
}

case "${1:-}" in
  demo)
    scripts/install-deps
    configure_and_build build-release -DCMAKE_BUILD_TYPE=Release -DVOMBRIX_TESTS=OFF -DVOMBRIX_BENCHMARKS=OFF \
      -DVOMBRIX_PLUGIN=OFF
    ./build-release/tools/vombrix render --content build-release/demo/demo.blob \
      --midi build-release/demo/demo.mid --out build-release/demo/demo.wav
    echo "the demo beat is in build-release/demo/demo.wav"
    ;;
  test)
    scripts/install-deps
    configure_and_build build -DCMAKE_BUILD_TYPE=Debug -DVOMBRIX_SANITIZE=ON
    ctest --test-dir build --output-on-failure -j "$jobs"
    ;;
  tsan)
    # A build of its own: ThreadSanitizer cannot share one with AddressSanitizer. The engine's
    # tests and the plug-in's tests of threads beside each other (tests/plugin/CMakeLists.txt), no
    # benchmarks; a reported race fails the test that ran into it.
    scripts/install-deps
    configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOMBRIX_SANITIZE_THREAD=ON \
      -DVOMBRIX_PLUGIN=ON -DVOMBRIX_BENCHMARKS=OFF
    ninja -C build-tsan -j "$jobs" vombrix-tests tromlek-plugin-tests
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir build-tsan --output-on-failure -j "$jobs"
    ;;
  fuzz)
    scripts/install-deps
    CC=clang CXX=clang++ configure_and_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOMBRIX_FUZZ=ON
    seconds=${2:-60}
    # As many targets at a time as there are jobs (at most one per core, each given room in the
    # memory free): a target that shares its core with others runs its inputs slower than its
    # timeout allows, and a timeout found so says nothing of the input.
    at_once=$jobs
    [ "$at_once" -gt "$cores" ] && at_once=$cores
    targets=(build-fuzz/tests/fuzz/fuzz-*)
    echo "fuzzing ${#targets[@]} targets for ${seconds}s each, $at_once at a time"
    declare -A running=() # pid -> name
    fuzz_one() { # target: runs it on a copy of its seed corpus, its output in build-fuzz/NAME.log
      local target=$1 name=${1##*/fuzz-}
      local work="build-fuzz/corpus-$name"
      rm -rf "$work" && mkdir -p "$work"
      [ -d "tests/fuzz/corpus/$name" ] && cp -r "tests/fuzz/corpus/$name/." "$work/"
      rm -f "build-fuzz/$name-"timeout-* "build-fuzz/$name-"crash-* "build-fuzz/$name-"leak-* "build-fuzz/$name-"oom-*
      # Texts and scripts get room for deep nesting (seeds of about half a megabyte); binary
      # formats keep a small maximum, where the fuzzer finds more per second.
      local max_len
      case "$name" in
        InstrumentText|InstrumentPath) max_len=1048576 ;;
        ScriptCompiler|script_runtime) max_len=65536 ;;
        pack_manifest) max_len=65536 ;; # the demo's manifest alone holds some 12 KB
        *) max_len=8192 ;;
      esac
      "$target" -max_total_time="$seconds" -max_len="$max_len" -detect_leaks=1 -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="build-fuzz/$name-" "$work" >"build-fuzz/$name.log" 2>&1 &
      running[$!]=$name
    }
    # How a target ended. A timeout is judged once every target has ended (judge_timeouts).
    timed_out=()
    judge() { # name, status
      local name=$1 status=$2
      if [ "$status" -eq 0 ]; then
        echo "$name: $(grep -E '^Done [0-9]+ runs' "build-fuzz/$name.log" || echo done)"
        return 0
      fi
      local timeouts=("build-fuzz/$name-"timeout-*)
      if [ -e "${timeouts[0]}" ] && grep -q 'ERROR: libFuzzer: timeout after' "build-fuzz/$name.log"; then
        timed_out+=("$name")
        return 0
      fi
      tail -n 60 "build-fuzz/$name.log"
      echo "fuzz target $name failed" >&2
      return 1
    }
    # A timeout met while the machine was busy says nothing of the input: each one is run again
    # alone, with no other target running, and only one that times out again fails the run.
    judge_timeouts() {
      local name input again
      for name in "${timed_out[@]}"; do
        again=0
        for input in "build-fuzz/$name-"timeout-*; do
          if ! "build-fuzz/tests/fuzz/fuzz-$name" -timeout=10 -rss_limit_mb=2048 -runs=1 "$input" \
            >"build-fuzz/$name-again.log" 2>&1; then
            again=1
            tail -n 30 "build-fuzz/$name-again.log"
            echo "fuzz target $name: $input times out when run alone" >&2
          fi
        done
        if [ "$again" -eq 0 ]; then
          echo "$name: $(grep -m1 -o 'timeout after [0-9]* seconds' "build-fuzz/$name.log") under load;" \
            "the input runs in time alone"
        else
          failed=1
        fi
      done
    }
    failed=0
    reap_one() { # waits for any running target to end and judges it
      local pid status
      for (( ; ; )); do
        status=0
        wait -n -p pid "${!running[@]}" || status=$?
        [ -n "${pid:-}" ] && [ -n "${running[$pid]:-}" ] && break
      done
      local name=${running[$pid]}
      unset "running[$pid]"
      judge "$name" "$status" || failed=1
    }
    for target in "${targets[@]}"; do
      while [ "${#running[@]}" -ge "$at_once" ]; do reap_one; done
      fuzz_one "$target"
    done
    while [ "${#running[@]}" -gt 0 ]; do reap_one; done
    judge_timeouts
    exit $failed
    ;;
  host-test)
    # A plain build of its own: a host built without the sanitizer aborts when it loads a
    # sanitizer-built plug-in. It builds the whole tree, tests and benchmarks too, as a packager's
    # release build does (with link-time optimisation), and runs the tests in it first.
    scripts/install-deps
    configure build-plugin -DCMAKE_BUILD_TYPE=Release -DVOMBRIX_TESTS=ON -DVOMBRIX_BENCHMARKS=ON
    ninja -C build-plugin -j "$jobs" all tromlek-test-host tromlek-state-host tromlek-lv2-probe
    ctest --test-dir build-plugin --output-on-failure -j "$jobs"
    scripts/host-test build-plugin
    scripts/editor-host-test build-plugin
    scripts/install-test build-plugin
    ;;
  install)
    scripts/install-deps
    configure build-plugin -DCMAKE_BUILD_TYPE=Release -DVOMBRIX_TESTS=OFF -DVOMBRIX_BENCHMARKS=OFF
    ninja -C build-plugin -j "$jobs" Tromlek_LV2 Tromlek_VST3 Tromlek_Standalone Tromlek_LV2_metadata demo-blob \
      factory-presets acknowledgments
    scripts/install build-plugin
    ;;
  uninstall)
    scripts/install --uninstall
    ;;
  *)
    echo "usage: ./make.sh demo | test | tsan | fuzz [SECONDS] | host-test | install | uninstall" >&2
    exit 1
    ;;
esac
