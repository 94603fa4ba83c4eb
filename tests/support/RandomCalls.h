#pragma once

// The test program replaces the C library's rand and srand (RandomCalls.cpp), so that tests can
// show the engine never draws from that process-wide generator, whose state the host and every
// plug-in share behind a lock. The stand-ins give values of the same range and count the calls.
int randomCallCount() noexcept;
