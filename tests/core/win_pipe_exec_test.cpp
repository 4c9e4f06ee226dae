#include "core/win_pipe_exec.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/console.h"

namespace {

std::string RunChild(const std::vector<std::string>& argv, const std::string& input,
                     const std::map<std::string, std::string>& environment, bool* ok = nullptr,
                     zorbel::NotInherited notInherited = nullptr) {
    RZByteBuffer buffer(65536);
    buffer.Write(input);
    bool result =
        RZRunProcess(argv, environment, buffer, kRZChildTimeLimitMs, nullptr, notInherited);
    if (ok != nullptr) *ok = result;
    return std::string(buffer.View());
}

int OpenDescriptorCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr) ++count;
        ::closedir(dir);
    }
    return count;
}

// A fresh folder under the system's temporary folder, removed with its files.
struct TempFolder {
    std::string path;
    TempFolder() {
        std::string pattern = ::testing::TempDir() + "runner_XXXXXX";
        path = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~TempFolder() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
};

}  // namespace

TEST(WinPipeExec, ChildSeesItsInputAndEnvironmentAndAnswersOnOneStream) {
    zorbel::IgnoreSigpipeOnce();
    // Stands for the program's own environment (TZ, LANG, the user's variables).
    ASSERT_EQ(::setenv("ZORBEL_RUNNER_OWN", "own", 1), 0);
    ASSERT_EQ(::setenv("ZORBEL_OTHER_OWN", "other", 1), 0);
    // Names of the program's environment that the caller keeps from a child.
    const zorbel::NotInherited ownNames = [](std::string_view name) {
        return name.starts_with("ZORBEL_RUNNER_");
    };
    struct {
        std::vector<std::string> argv;
        std::string input;
        std::map<std::string, std::string> environment;
        std::string expected;
        zorbel::NotInherited notInherited = nullptr;
    } cases[] = {
        {{"cat"}, "hello\nworld", {}, "hello\nworld"},
        {{"sh", "-c", "echo out; echo err >&2"}, "", {}, "out\nerr\n"},
        // No input: the child sees the end of its input at once.
        {{"sh", "-c", "cat; echo done"}, "", {}, "done\n"},
        {{"printenv", "ZORBEL_RUNNER_VALUE"},
         "",
         {{"ZORBEL_RUNNER_VALUE", "a b;$c\"d"}},
         "a b;$c\"d\n"},
        {{"printenv", "HOME"}, "", {{"HOME", "/nowhere"}}, "/nowhere\n"},
        // The program's environment is the child's, a given variable over its own.
        {{"printenv", "ZORBEL_RUNNER_OWN"}, "", {}, "own\n"},
        {{"printenv", "ZORBEL_RUNNER_OWN"}, "", {{"ZORBEL_RUNNER_OWN", "given"}}, "given\n"},
        {{"sh", "-c", "env | grep -c '^ZORBEL_RUNNER_OWN='"},
         "",
         {{"ZORBEL_RUNNER_OWN", "given"}},
         "1\n"},
        // A name kept from the child: it has the caller's value, or none.
        {{"sh", "-c", "echo \"[${ZORBEL_RUNNER_OWN-unset}]\""}, "", {}, "[unset]\n", ownNames},
        {{"printenv", "ZORBEL_RUNNER_OWN"},
         "",
         {{"ZORBEL_RUNNER_OWN", "given"}},
         "given\n",
         ownNames},
        {{"printenv", "ZORBEL_OTHER_OWN"}, "", {}, "other\n", ownNames},
        // A child that never reads its input (EPIPE for the writer) still answers.
        {{"sh", "-c", "echo early"}, std::string(1 << 20, 'x'), {}, "early\n"},
        // Its exit status is its own business.
        {{"sh", "-c", "echo failed; exit 3"}, "", {}, "failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.back());
        bool ok = false;
        EXPECT_EQ(RunChild(c.argv, c.input, c.environment, &ok, c.notInherited), c.expected);
        EXPECT_TRUE(ok);
    }
    EXPECT_EQ(::getenv("ZORBEL_RUNNER_VALUE"), nullptr);
    EXPECT_STRNE(::getenv("HOME"), "/nowhere");
    EXPECT_STREQ(::getenv("ZORBEL_RUNNER_OWN"), "own");
    ::unsetenv("ZORBEL_RUNNER_OWN");
    ::unsetenv("ZORBEL_OTHER_OWN");
}

TEST(WinPipeExec, TenMegabytesOfBinaryComeBackExactly) {
    std::string input(10 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : input) c = static_cast<char>(random());
    bool ok = false;
    std::string output = RunChild({"cat"}, input, {}, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(output.size(), input.size());
    EXPECT_TRUE(output == input);
}

TEST(WinPipeExec, FileNameWithShellCharactersRunsThatFileAndNothingElse) {
    TempFolder folder;
    ASSERT_FALSE(folder.path.empty());
    std::string script = folder.path + "/odd\"$HOME;touch pwned";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\necho ran with $# arguments\n";
    }
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    bool ok = false;
    EXPECT_EQ(RunChild({script}, "", {}, &ok), "ran with 0 arguments\n");
    EXPECT_TRUE(ok);
    EXPECT_NE(::access((folder.path + "/pwned").c_str(), F_OK), 0);
    EXPECT_NE(::access("pwned", F_OK), 0);
}

TEST(WinPipeExec, ChildHoldsOnlyItsStandardStreams) {
    int inherited = ::dup(1);  // not close-on-exec
    ASSERT_GE(inherited, 3);
    // ls opens the listing itself as descriptor 3.
    EXPECT_EQ(RunChild({"sh", "-c", "exec ls /proc/self/fd"}, "", {}), "0\n1\n2\n3\n");
    ::close(inherited);
}

TEST(WinPipeExec, FailedRunsLeaveAnEmptyBufferAndNoChild) {
    zorbel::StopSignal stopped;
    stopped.Set();
    struct {
        const char* what;
        std::vector<std::string> argv;
        std::int32_t limitMs;
        zorbel::StopSignal* stop;
    } cases[] = {
        {"never ends", {"sh", "-c", "echo started; exec sleep 30"}, 300, nullptr},
        {"stopped", {"sh", "-c", "echo started; exec sleep 30"}, kRZChildTimeLimitMs, &stopped},
        {"too much output", {"yes"}, kRZChildTimeLimitMs, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RZWinPipeExec runner(c.argv);
        RZByteBuffer buffer(4096);
        buffer.Write("input");
        EXPECT_FALSE(runner.Execute({}, buffer, c.limitMs, c.stop));
        EXPECT_EQ(buffer.Size(), 0u);
        ASSERT_GT(runner.ProcessId(), 0);
        EXPECT_TRUE(WIFSIGNALED(runner.WaitStatus()) && WTERMSIG(runner.WaitStatus()) == SIGKILL);
        // Reaped: the pid is no child of ours any more.
        EXPECT_EQ(::waitpid(runner.ProcessId(), nullptr, WNOHANG), -1);
    }
}

TEST(WinPipeExec, MissingProgramSaysSoAndGivesNothing) {
    for (std::string program : {"zorbel-no-such-program", "./zorbel-no-such-program"}) {
        SCOPED_TRACE(program);
        zorbel::ConsoleCapture printed;
        bool ok = true;
        std::string output = RunChild({program}, "input", {}, &ok);
        EXPECT_EQ(printed.Text(), "Error on CreateProcess\n");
        EXPECT_FALSE(ok);
        EXPECT_EQ(output, "");
    }
}

TEST(WinPipeExec, FiftyConcurrentRunsEachSeeTheirOwnValueAndLeaveNoDescriptor) {
    zorbel::IgnoreSigpipeOnce();
    constexpr std::size_t kRuns = 50;
    int before = OpenDescriptorCount();
    std::vector<std::string> outputs(kRuns);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kRuns; ++i) {
        threads.emplace_back([i, &outputs] {
            outputs[i] = RunChild({"sh", "-c", "cat; printenv ZORBEL_RUN"},
                                  std::to_string(i) + "\n", {{"ZORBEL_RUN", std::to_string(i)}});
        });
    }
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < kRuns; ++i) {
        std::string n = std::to_string(i);
        EXPECT_EQ(outputs[i], n + "\n" + n + "\n");
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
    EXPECT_EQ(::getenv("ZORBEL_RUN"), nullptr);
}
