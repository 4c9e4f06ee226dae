#include "core/platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/console.h"

extern char** environ;

namespace {

using zorbel::UniqueFd;

bool HasNul(const std::string& text) { return text.find('\0') != std::string::npos; }

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::string SearchPath() {
    if (const char* path = ::getenv("PATH")) return path;
    std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
    if (!fallback.empty()) {
        ::confstr(_CS_PATH, fallback.data(), fallback.size());
        fallback.pop_back();  // the terminating NUL
    }
    return fallback;
}

// Frees the spawn attributes and file actions on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool actionsMade = false;
    bool attributesMade = false;

    ~SpawnSetup() {
        if (actionsMade) ::posix_spawn_file_actions_destroy(&actions);
        if (attributesMade) ::posix_spawnattr_destroy(&attributes);
    }

    // 0 or an errno value.
    int Prepare(int inFd, int outFd, int errFd, bool newSession) {
        int rc = ::posix_spawn_file_actions_init(&actions);
        if (rc != 0) return rc;
        actionsMade = true;
        rc = ::posix_spawnattr_init(&attributes);
        if (rc != 0) return rc;
        attributesMade = true;
        // dup2 clears close-on-exec on the copies; every other descriptor of the
        // program (listeners, connections, other children's pipes) is closed.
        if ((rc = ::posix_spawn_file_actions_adddup2(&actions, inFd, 0)) != 0) return rc;
        if ((rc = ::posix_spawn_file_actions_adddup2(&actions, outFd, 1)) != 0) return rc;
        if ((rc = ::posix_spawn_file_actions_adddup2(&actions, errFd, 2)) != 0) return rc;
        if ((rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3)) != 0) return rc;

        // The program ignores SIGPIPE and its threads may block signals; neither
        // is the child's business.
        sigset_t none;
        sigemptyset(&none);
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        if ((rc = ::posix_spawnattr_setsigmask(&attributes, &none)) != 0) return rc;
        if ((rc = ::posix_spawnattr_setsigdefault(&attributes, &pipeOnly)) != 0) return rc;
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (newSession) flags |= POSIX_SPAWN_SETSID;
        return ::posix_spawnattr_setflags(&attributes, flags);
    }
};

void PrintOpenByHand(const std::string& address) {
    zorbel::Print("please, open document at ", address, "\n");
}

}  // namespace

namespace zorbel {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

void UniqueFd::Reset(int newFd) {
    // close() is not retried after EINTR: on Linux the descriptor is gone anyway,
    // and a retry could close a descriptor another thread has just opened.
    if (fd >= 0) ::close(fd);
    fd = newFd;
}

int UniqueFd::Release() {
    int released = fd;
    fd = -1;
    return released;
}

void IgnoreSigpipeOnce() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

bool MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    readEnd.Reset(ends[0]);
    writeEnd.Reset(ends[1]);
    return true;
}

bool SetNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

UniqueFd OpenNullDevice(bool forWriting) {
    return UniqueFd(::open("/dev/null", (forWriting ? O_WRONLY : O_RDONLY) | O_CLOEXEC));
}

bool ChildEnvironment(const std::map<std::string, std::string>& variables,
                      std::vector<std::string>& out, NotInherited notInherited) {
    for (const auto& [name, value] : variables) {
        if (name.empty() || name.find('=') != std::string::npos || HasNul(name) || HasNul(value))
            return false;
    }
    std::vector<std::string> made;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (notInherited != nullptr && notInherited(name)) continue;
        if (variables.count(std::string(name)) == 0) made.emplace_back(text);
    }
    for (const auto& [name, value] : variables) made.push_back(name + "=" + value);
    out = std::move(made);
    return true;
}

std::string FindProgram(const std::string& name) {
    if (name.empty() || HasNul(name)) return {};
    if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
    std::string path = SearchPath();
    std::string::size_type start = 0;
    while (start <= path.size()) {
        std::string::size_type end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string folder = path.substr(start, end - start);
        // An empty or relative entry would mean the working folder.
        if (!folder.empty() && folder.front() == '/') {
            std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
            if (IsExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>* environment,
            int inFd, int outFd, int errFd, bool newSession) {
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    for (const std::string& argument : argv) {
        if (HasNul(argument)) {
            errno = EINVAL;
            return -1;
        }
    }
    // Resolved here, so posix_spawnp is always given a name with a slash and runs
    // that file; its own search would take an empty PATH entry as the working folder.
    std::string program = FindProgram(argv.front());
    if (program.empty()) {
        errno = ENOENT;
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envs;
    if (environment != nullptr) {
        for (const std::string& entry : *environment)
            envs.push_back(const_cast<char*>(entry.c_str()));
        envs.push_back(nullptr);
    }

    SpawnSetup setup;
    int rc = setup.Prepare(inFd, outFd, errFd, newSession);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    pid_t pid = -1;
    rc = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, args.data(),
                        environment != nullptr ? envs.data() : environ);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

UniqueFd OpenProcessHandle(pid_t pid) {
    // By system call number: the C library's wrapper is declared without C linkage.
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

void KillProcess(pid_t pid) {
    if (pid > 0) ::kill(pid, SIGKILL);
}

bool ReapProcess(pid_t pid, bool wait, int* status) {
    int local = 0;
    for (;;) {
        pid_t rc = ::waitpid(pid, &local, wait ? 0 : WNOHANG);
        if (rc == pid) {
            if (status != nullptr) *status = local;
            return true;
        }
        if (rc == -1 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace zorbel

void RZOpenWithShell(const std::string& address,
                     std::function<void(const std::string&)> notOpened) {
    auto byHand = [address, notOpened = std::move(notOpened)] {
        try {
            PrintOpenByHand(address);
            if (notOpened) notOpened(address);
        } catch (...) {
            // Memory ran out for the line or the listener: the reaper thread must
            // not take the program down.
        }
    };
    UniqueFd in = zorbel::OpenNullDevice(false);
    UniqueFd out = zorbel::OpenNullDevice(true);
    if (!in.IsOpen() || !out.IsOpen()) {
        byHand();
        return;
    }
    pid_t pid = zorbel::Spawn({"xdg-open", address}, nullptr, in.Get(), out.Get(), out.Get(), true);
    if (pid < 0) {
        byHand();
        return;
    }
    // xdg-open may wait for the browser it starts; nobody waits for it, but its
    // end is collected so it leaves no zombie behind.
    try {
        std::thread([pid, byHand] {
            int status = 0;
            if (!zorbel::ReapProcess(pid, true, &status) || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0)
                byHand();
        }).detach();
    } catch (...) {
        // No thread (or no memory) for the reaper: the child stays a zombie until
        // the program ends, which is better than waiting here for a browser.
    }
}
