#include "core/win_pipe_exec.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/console.h"
#include "core/deadline.h"

namespace {

// Largest single write to the input pipe; the pipe takes less when it is full.
constexpr std::size_t kWriteStep = std::size_t{1} << 20;

}  // namespace

RZWinPipeExec::RZWinPipeExec(std::vector<std::string> argv_) : argv(std::move(argv_)) {
    // One line says why a run cannot start: without the first pipe the second is
    // not tried, and Execute adds none of its own.
    if (!zorbel::MakePipe(outputRead, outputWrite)) {
        zorbel::Print("ERROR StdoutRd CreatePipe\n");
    } else if (!zorbel::MakePipe(inputRead, inputWrite)) {
        zorbel::Print("ERROR Stdin CreatePipe\n");
    }
}

RZWinPipeExec::~RZWinPipeExec() { KillAndReap(); }

bool RZWinPipeExec::Execute(const std::map<std::string, std::string>& environment,
                            RZByteBuffer& buffer, std::int32_t timeLimitMs,
                            zorbel::StopSignal* stop, zorbel::NotInherited notInherited) {
    std::string input(buffer.View());
    buffer.Clear();
    zorbel::IgnoreSigpipeOnce();

    // A runner runs once: after a run its pipe ends are gone. Pipes that could
    // not be made have said so already.
    if (pid >= 0 || !inputRead.IsOpen() || !outputWrite.IsOpen()) return false;
    std::vector<std::string> childEnvironment;
    if (zorbel::ChildEnvironment(environment, childEnvironment, notInherited)) {
        pid = zorbel::Spawn(argv, &childEnvironment, inputRead.Get(), outputWrite.Get(),
                            outputWrite.Get(), false);
    }
    if (pid < 0) {
        zorbel::Print("Error on CreateProcess\n");
        return false;
    }
    // The child has its copies; the runner's would keep the output open forever.
    inputRead.Reset();
    outputWrite.Reset();
    processHandle = zorbel::OpenProcessHandle(pid);
    if (!zorbel::SetNonBlocking(inputWrite.Get()) || !zorbel::SetNonBlocking(outputRead.Get())) {
        KillAndReap();
        return false;
    }
    if (input.empty()) inputWrite.Reset();

    std::string output;
    Outcome outcome = Pump(input, output, timeLimitMs, stop);
    // Killed before its pipes close, so a failed child ends by SIGKILL and not by
    // whatever a closed pipe does to it.
    if (outcome != Outcome::Finished) KillAndReap();
    inputWrite.Reset();
    outputRead.Reset();
    processHandle.Reset();
    if (outcome != Outcome::Finished) return false;
    buffer.Append(output.data(), output.size());
    return true;
}

RZWinPipeExec::Outcome RZWinPipeExec::Pump(const std::string& input, std::string& output,
                                           std::int32_t timeLimitMs, zorbel::StopSignal* stop) {
    RZDeadline deadline(static_cast<std::int64_t>(std::max(timeLimitMs, 0)) * 1000);
    std::size_t written = 0;
    const int stopDescriptor = stop != nullptr ? stop->Descriptor() : -1;
    for (;;) {
        if (reaped) {
            // What the child wrote before it ended is in the pipe; a descendant that
            // still holds the pipe open is not waited for.
            return DrainOutput(output) ? Outcome::Finished : Outcome::TooMuchOutput;
        }
        if (stop != nullptr && stop->IsSet()) return Outcome::Stopped;
        if (deadline.Expired()) return Outcome::TimedOut;

        pollfd fds[4];
        nfds_t count = 0;
        int inputSlot = -1, outputSlot = -1, processSlot = -1;
        if (inputWrite.IsOpen()) {
            inputSlot = static_cast<int>(count);
            fds[count++] = {inputWrite.Get(), POLLOUT, 0};
        }
        if (outputRead.IsOpen()) {
            outputSlot = static_cast<int>(count);
            fds[count++] = {outputRead.Get(), POLLIN, 0};
        }
        if (processHandle.IsOpen()) {
            processSlot = static_cast<int>(count);
            fds[count++] = {processHandle.Get(), POLLIN, 0};
        }
        // Readable once the stop is set: the loop's top then ends the run.
        if (stopDescriptor >= 0) fds[count++] = {stopDescriptor, POLLIN, 0};
        std::int64_t timeout = (deadline.RemainingMicroseconds() + 999) / 1000;
        if ((stop != nullptr && stopDescriptor < 0) || !processHandle.IsOpen())
            timeout = std::min<std::int64_t>(timeout, kRZChildPollStepMs);
        int ready = ::poll(fds, count, static_cast<int>(timeout));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Outcome::Stopped;
        }
        if (inputSlot >= 0 && fds[inputSlot].revents != 0) WriteInput(input, written);
        if (outputSlot >= 0 && fds[outputSlot].revents != 0 && !DrainOutput(output))
            return Outcome::TooMuchOutput;
        if (processSlot < 0 || fds[processSlot].revents != 0)
            reaped = zorbel::ReapProcess(pid, false, &waitStatus);
    }
}

void RZWinPipeExec::WriteInput(const std::string& input, std::size_t& written) {
    while (written < input.size()) {
        std::size_t step = std::min(input.size() - written, kWriteStep);
        ssize_t n = ::write(inputWrite.Get(), input.data() + written, step);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return;
        } else {
            // EPIPE: the child closed its input without reading it all; for the
            // child that is the end of its input, for the run no failure.
            break;
        }
    }
    inputWrite.Reset();
}

bool RZWinPipeExec::DrainOutput(std::string& output) {
    if (!outputRead.IsOpen()) return true;
    for (;;) {
        std::size_t had = output.size();
        output.resize(had + kRZChildReadChunk);
        ssize_t n = ::read(outputRead.Get(), output.data() + had, kRZChildReadChunk);
        output.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n > 0) {
            if (output.size() > kRZChildOutputMax) return false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        outputRead.Reset();  // the end of the output, or a read that cannot go on
        return true;
    }
}

void RZWinPipeExec::KillAndReap() {
    if (pid < 0 || reaped) return;
    zorbel::KillProcess(pid);
    // After SIGKILL the end is near: this wait is bounded by the system, not by the child.
    reaped = zorbel::ReapProcess(pid, true, &waitStatus);
}

bool RZRunProcess(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& environment, RZByteBuffer& buffer,
                  std::int32_t timeLimitMs, zorbel::StopSignal* stop,
                  zorbel::NotInherited notInherited) {
    RZWinPipeExec runner(argv);
    return runner.Execute(environment, buffer, timeLimitMs, stop, notInherited);
}
