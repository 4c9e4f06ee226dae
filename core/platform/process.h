// The process calls of the child runner and the document opener in their POSIX
// form: pipes close-on-exec, children started with posix_spawn from an argument
// vector (never through a shell), a handle to wait on a child with poll, and the
// reaping. Every descriptor lives in one zorbel::UniqueFd, which closes it once.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zorbel {

// The one owner of a descriptor; closes it when reset or destroyed.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int owned) : fd(owned) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd; }
    bool IsOpen() const { return fd >= 0; }
    // Closes the descriptor held (if any) and takes the new one.
    void Reset(int newFd = -1);
    int Release();

  private:
    int fd = -1;
};

// Process-wide set-up, once: SIGPIPE is ignored, so a child that exits without
// reading its input shows up as EPIPE on the writer instead of ending the program.
// Programs call it at start-up; the runner calls it too, to be safe.
void IgnoreSigpipeOnce();

// A pipe with both ends close-on-exec. False with errno set.
bool MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd);
bool SetNonBlocking(int fd);
// /dev/null opened close-on-exec for reading or writing; closed when open fails.
UniqueFd OpenNullDevice(bool forWriting);

// Names of the program's environment that a child does not inherit (true: left
// out), whether the caller gives them a value of its own or not.
using NotInherited = bool (*)(std::string_view name);

// A child's environment ("NAME=value" entries): the program's own environment
// less the names notInherited (when given) picks, with the given variables added,
// each replacing the program's variable of the same name; the program's
// environment itself is not changed. False (and nothing made) when a given name
// is empty or holds "=" or a NUL byte, or a given value holds a NUL byte.
bool ChildEnvironment(const std::map<std::string, std::string>& variables,
                      std::vector<std::string>& out, NotInherited notInherited = nullptr);

// The file a program name stands for: a name holding "/" is taken as it is; any
// other name is looked up in the absolute folders of PATH (the system's default
// search path when PATH is unset), never in the working folder. Empty when no
// executable file is found.
std::string FindProgram(const std::string& name);

// Starts argv[0] (found with FindProgram) with the argument vector, the
// environment (null: the program's own) and the three descriptors as its standard
// input, output and error; every other descriptor is closed in the child, its
// signal mask is empty and SIGPIPE has its default action again. newSession puts
// the child in a session of its own, away from the program's terminal. The pid,
// or -1 with errno set (ENOENT when the program is not found).
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>* environment,
            int inFd, int outFd, int errFd, bool newSession);

// A descriptor that becomes readable when the child ends (pidfd); closed when the
// system has none, then the caller polls in steps instead.
UniqueFd OpenProcessHandle(pid_t pid);
// SIGKILL; the child stays to be reaped.
void KillProcess(pid_t pid);
// Reaps the child: waiting for its end, or only looking when wait is false. True
// when the child is reaped, with its wait status in *status (may be null).
bool ReapProcess(pid_t pid, bool wait, int* status);

}  // namespace zorbel

// Asks the desktop to open the address in the default browser: "xdg-open" from
// PATH, with its standard streams on /dev/null, in a session of its own; it is not
// waited for but reaped by a detached thread. When it is missing, cannot start or
// fails, "please, open document at " and the address go to standard output, so
// the user can open it by hand, and notOpened (when given) is called with the
// address, possibly on another thread and after this call has returned.
void RZOpenWithShell(const std::string& address,
                     std::function<void(const std::string&)> notOpened = {});
