#pragma once

#include <sys/types.h>

#include <string>

// How the tool's commands end when a signal stops them (Ctrl-C, SIGTERM, SIGHUP): as any program
// ends on those signals, with the signal's status, but without leaving anything of their own
// behind: the temporary outputs they write are removed, and a program they run for them (the
// renderer of `render --plugin`) is stopped with them and waited for.
//
// The handler does only what is safe in a signal handler: it removes paths prepared beforehand,
// passes the signal on to the child, waits for it and raises the signal again with its default
// action. It may run on any thread. The wait for the child is bounded: a child that has not ended
// after `childGraceSeconds`, or when a second stop signal comes, is killed (SIGKILL).
class StopSignals
{
public:
    static constexpr int childGraceSeconds = 10;

    // Installs the handlers and unblocks the stop signals in the calling thread (and so in the
    // threads it makes later): a caller may have left them blocked. A signal ignored when the
    // program started stays ignored: nohup ignores SIGHUP on purpose, and a shell starts a
    // background job with SIGINT ignored so that Ctrl-C at the terminal stops only the job in
    // front. A file size limit (SIGXFSZ) is ignored, so that a write beyond it fails with its
    // reason ("File too large") instead of ending the program with a core dump. The end of a
    // child (SIGCHLD) gets its default disposition back, whatever the caller left: ignored, the
    // system would reap a child as it ends, so that no wait could see it end and its id could go
    // to another process while the handler may still signal it.
    static void install();

    // A file to remove when a stop signal ends the program. Returns the ticket to withdraw it
    // with, or -1 when it cannot be kept (too many at once, or a path too long).
    static int removeOnStop(const std::string& path);
    // A folder to remove with everything in it when a stop signal ends the program, for the
    // stop that a second signal forces while a Deferred protects the folder (links in it are not
    // followed; a file that another thread makes in it at that very moment may keep it). The
    // ticket as for removeOnStop.
    static int removeFolderOnStop(const std::string& path);
    // The file was moved into place or removed (or the folder).
    static void withdraw(int ticket);

    // The child to stop with the program (0: none). The signal that stops the program is passed
    // on to it, and the program ends only after the child has (or has been killed).
    static void stopWithProgram(pid_t child);

    // Blocks the stop signals in this thread while it changes what the handler looks at (around
    // a fork, say); unblock() restores the mask saved by block().
    static void block();
    static void unblock();

    // The child's side of a fork: the signals' dispositions as they were when the program
    // started (a child must not run the parent's handler), the signals unblocked.
    static void resetInChild();

    // While one lives, a stop signal only marks itself: the program ends when the last one is
    // gone. For work that leaves something behind which the handler cannot remove (a folder
    // whose contents others write). Once the program is ending, making one waits for the end.
    // A second stop signal ends the program at once, by the first signal, whatever is deferred
    // (the deferred work may hang); what the deferral protected goes as far as the handler can
    // remove it (removeFolderOnStop). The copy of
    // the first signal that a parent running this program passes on (as `vombrix render
    // --plugin` does with a Ctrl-C that reached them both) is not a second one.
    class Deferred
    {
    public:
        Deferred();
        ~Deferred();
        Deferred(const Deferred&) = delete;
        Deferred& operator=(const Deferred&) = delete;
    };

private:
    static int keep(const std::string& path, int how);
};
