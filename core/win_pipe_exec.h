// RZWinPipeExec runs one child program with piped standard input and output and
// an environment of its own; RZRunProcess is the one-call form the CGI support
// uses. The runner owns the pipe ends and the child's process handle: each is
// closed once, and no child outlives a run (a child past its time limit is
// killed and reaped). One thread does the whole run: it writes the input, reads
// the output and watches for the child's end in one poll loop, so a large input
// and a large output cannot block each other and there is no thread to join.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/byte_buffer.h"
#include "core/limits.h"
#include "core/platform/process.h"
#include "core/stop_signal.h"

class RZWinPipeExec {
  public:
    // argv[0] names the program: a path, or a bare name looked up in PATH only.
    // The arguments reach the program as they are; no shell reads them. Makes
    // both pipes; a failure is printed (one line) and the run then fails.
    explicit RZWinPipeExec(std::vector<std::string> argv);
    // Kills and reaps a child that is still running (only after a failed Execute
    // left one behind, which it does not), then closes what is open.
    ~RZWinPipeExec();
    RZWinPipeExec(const RZWinPipeExec&) = delete;
    RZWinPipeExec& operator=(const RZWinPipeExec&) = delete;

    // Runs the child once. On entry the buffer holds the child's standard input;
    // on return it holds everything the child wrote to standard output and error,
    // interleaved as written. The child's environment is the program's own with
    // the given variables added, a given name replacing the program's variable of
    // that name; the names notInherited picks (when given) are left out of what
    // the program's environment passes on; the program's environment is not
    // changed. A child that exits without reading all its input has simply had its
    // input end.
    //
    // False, with the buffer empty, when the child could not start ("Error on
    // CreateProcess" on standard output, or only the constructor's line when its
    // pipes could not be made: one line per run at most), ran past timeLimitMs,
    // wrote more than kRZChildOutputMax, or stop was set during the run; a child
    // still running then is killed and reaped. A child's own exit status does not fail the run.
    // The wait for the child sleeps until one of these happens: it never looks
    // in steps (unless the system gives no descriptor to wait on).
    bool Execute(const std::map<std::string, std::string>& environment, RZByteBuffer& buffer,
                 std::int32_t timeLimitMs = kRZChildTimeLimitMs, zorbel::StopSignal* stop = nullptr,
                 zorbel::NotInherited notInherited = nullptr);

    // The child's pid while it runs or after it ended (-1 before the start).
    pid_t ProcessId() const { return pid; }
    // The wait status of the reaped child (see waitpid); -1 until reaped.
    int WaitStatus() const { return waitStatus; }

  private:
    enum class Outcome { Finished, TimedOut, TooMuchOutput, Stopped };

    // The output is gathered in a string, which grows geometrically, and handed to
    // the caller's buffer once at the end.
    Outcome Pump(const std::string& input, std::string& output, std::int32_t timeLimitMs,
                 zorbel::StopSignal* stop);
    // Writes what the pipe takes; closes the input at its end or at EPIPE.
    void WriteInput(const std::string& input, std::size_t& written);
    // Reads what is there now, closing the output at its end; false when more
    // than kRZChildOutputMax came.
    bool DrainOutput(std::string& output);
    void KillAndReap();

    std::vector<std::string> argv;
    zorbel::UniqueFd inputRead;    // becomes the child's standard input
    zorbel::UniqueFd inputWrite;   // the runner writes the input here
    zorbel::UniqueFd outputRead;   // the runner reads the output here
    zorbel::UniqueFd outputWrite;  // becomes the child's standard output and error
    zorbel::UniqueFd processHandle;
    pid_t pid = -1;
    bool reaped = false;
    int waitStatus = -1;
};

// Runs argv with the environment and the buffer as RZWinPipeExec::Execute does
// and releases everything before it returns; the same result.
bool RZRunProcess(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& environment, RZByteBuffer& buffer,
                  std::int32_t timeLimitMs = kRZChildTimeLimitMs,
                  zorbel::StopSignal* stop = nullptr, zorbel::NotInherited notInherited = nullptr);
