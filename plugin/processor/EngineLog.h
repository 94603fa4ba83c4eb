#pragma once

// The engine's log inside a host. Its debug lines (stream buffers coming and going, script
// messages) are for the engine's developers and would fill a host's console, so they are dropped;
// each distinct error line goes to standard error once, so that an error repeated on every block
// shows up without flooding it.
namespace EngineLog
{
// Sets the engine's sinks for the plug-in; the first processor does it, once per process. A
// program that wants the engine's log elsewhere sets its sinks after creating the processor.
void routeForPlugin();

// The error sink itself (for tests): writes the line unless it was written before.
void writeErrorOnce(const char* line);
} // namespace EngineLog
