// The include check (cmake/check_includes.py) on probe files compiled as files of
// the server library, through the launcher the server's own files go through:
// every spelling of an include of a pages header fails the compile, with the
// file, the header and the libraries named; includes the server may make pass.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/byte_buffer.h"
#include "core/win_pipe_exec.h"

namespace {

namespace fs = std::filesystem;

// Generous: a probe is one compile of a few framework headers.
constexpr std::int32_t kCompileTimeLimitMs = 120000;

std::vector<std::string> Split(const std::string& joined) {
    std::vector<std::string> parts;
    std::istringstream in(joined);
    for (std::string part; std::getline(in, part, '|');) parts.push_back(part);
    return parts;
}

// A header of the library, by its path from the source folder: the first the build
// lists, so that renaming files leaves the test as it is.
std::string FirstHeader(const std::string& joinedHeaders) {
    const std::vector<std::string> headers = Split(joinedHeaders);
    return headers.empty() ? "" : fs::relative(headers.front(), ZORBEL_SOURCE_DIR).string();
}

struct Compile {
    int status = -1;
    std::string output;
};

// A folder of its own for the probes, removed with everything in it.
class ProbeFolder {
  public:
    ProbeFolder() {
        std::string pattern = (fs::temp_directory_path() / "include-check-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = fs::canonical(pattern);
    }
    ~ProbeFolder() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    ProbeFolder(const ProbeFolder&) = delete;
    ProbeFolder& operator=(const ProbeFolder&) = delete;

    fs::path Write(const fs::path& name, const std::string& text) const {
        fs::create_directories((path / name).parent_path());
        std::ofstream(path / name) << text;
        return path / name;
    }

    fs::path path;
};

// Compiles the file as the launcher's unit would compile one of its own, object
// and dependency file beside it.
Compile CompileThrough(std::vector<std::string> launcher, const fs::path& source) {
    const std::string object = source.string() + ".o";
    std::vector<std::string> argv = std::move(launcher);
    for (std::string argument : {std::string(ZORBEL_CXX_COMPILER), std::string("-std=c++20"),
                                 "-I" + std::string(ZORBEL_SOURCE_DIR), std::string("-MD"),
                                 std::string("-MT"), object, std::string("-MF"), object + ".d",
                                 std::string("-o"), object, std::string("-c"), source.string()})
        argv.push_back(argument);
    std::map<std::string, std::string> environment;
    if (const char* path = getenv("PATH")) environment["PATH"] = path;
    RZWinPipeExec run(argv);
    RZByteBuffer buffer(4096);
    Compile result;
    if (!run.Execute(environment, buffer, kCompileTimeLimitMs)) return result;
    result.output = std::string(buffer.View());
    if (WIFEXITED(run.WaitStatus())) result.status = WEXITSTATUS(run.WaitStatus());
    return result;
}

const std::string kPagesHeader = FirstHeader(ZORBEL_PAGES_HEADERS);
const std::string kServerHeader = FirstHeader(ZORBEL_SERVER_HEADERS);
const std::string kCoreHeader = FirstHeader(ZORBEL_CORE_HEADERS);

TEST(IncludeCheck, ChecksWhatTheCompilerReadHoweverTheIncludeIsSpelled) {
    ASSERT_FALSE(kPagesHeader.empty());
    ProbeFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string wrongWay = "probe.cpp includes " + kPagesHeader +
                                 " of library pages, but server does not build on pages";
    const std::string noLibrary =
        "probe.cpp includes fuzz/support.h, which is no header of any library (library server)";
    // A relative path is spelled from the folder of the probe that includes it; the
    // probes stand one level below the scratch folder, each in a folder of its own.
    const std::string kRelative = "@relative@";
    const auto spelledFrom = [](const fs::path& probeFolder) {
        const fs::path header = fs::path(ZORBEL_SOURCE_DIR) / kPagesHeader;
        return "#include \"" + fs::relative(header, probeFolder).string() + "\"\n";
    };
    struct {
        const char* spelling;
        std::string text;     // kRelative: the pages header by its relative path
        std::string finding;  // empty: the compile passes
    } cases[] = {
        {"quoted", "#include \"" + kPagesHeader + "\"\n", wrongWay},
        {"angle brackets", "#include <" + kPagesHeader + ">\n", wrongWay},
        {"a comment before the name", "#include /* the page */ \"" + kPagesHeader + "\"\n",
         wrongWay},
        {"a macro",
         "#define ZORBEL_PROBE_HEADER <" + kPagesHeader + ">\n#include ZORBEL_PROBE_HEADER\n",
         wrongWay},
        {"a continued line", "#include \\\n    \"" + kPagesHeader + "\"\n", wrongWay},
        {"a relative path", kRelative, wrongWay},
        {"a file of no library", "#include \"fuzz/support.h\"\n", noLibrary},
        {"its own library", "#include <" + kServerHeader + ">\n", ""},
        {"a library it builds on", "#include \"" + kCoreHeader + "\"\n", ""},
    };
    int index = 0;
    for (const auto& c : cases) {
        const fs::path probeFolder = fs::path(std::to_string(index++));
        const std::string text =
            c.text == kRelative ? spelledFrom(folder.path / probeFolder) : c.text;
        SCOPED_TRACE(std::string(c.spelling) + ": " + text);
        const fs::path source = folder.Write(probeFolder / "probe.cpp", text);
        const Compile compile = CompileThrough(Split(ZORBEL_SERVER_LAUNCHER), source);
        if (c.finding.empty()) {
            EXPECT_EQ(compile.status, 0) << compile.output;
            EXPECT_TRUE(fs::exists(source.string() + ".o"));
        } else {
            EXPECT_EQ(compile.status, 1) << compile.output;
            EXPECT_NE(compile.output.find(c.finding), std::string::npos) << compile.output;
            // Nothing is left that the next build could take as done.
            EXPECT_FALSE(fs::exists(source.string() + ".o"));
        }
    }
}

// A header read only by files of the libraries above its own escapes their
// compiles' checks; its own header unit names it.
TEST(IncludeCheck, AHeaderUnitNamesTheHeaderItHolds) {
    ProbeFolder folder;
    ASSERT_FALSE(folder.path.empty());
    std::vector<std::string> launcher = Split(ZORBEL_SERVER_HEADERS_LAUNCHER);
    for (std::size_t i = 0; i + 1 < launcher.size(); ++i) {
        if (launcher[i] == "--header-units") launcher[i + 1] = (folder.path / "units").string();
    }
    folder.Write("wrong.h", "#include \"" + kPagesHeader + "\"\n");
    folder.Write("right.h", "#include \"" + kCoreHeader + "\"\n");
    struct {
        const char* header;
        std::string finding;  // empty: the compile passes
    } cases[] = {
        {"wrong.h", "wrong.h includes " + kPagesHeader + " of library pages"},
        {"right.h", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const fs::path unit = folder.Write(fs::path("units") / (std::string(c.header) + ".cpp"),
                                           "#include \"../" + std::string(c.header) + "\"\n");
        const Compile compile = CompileThrough(launcher, unit);
        if (c.finding.empty()) {
            EXPECT_EQ(compile.status, 0) << compile.output;
            // Only preprocessed: the object is there, and empty.
            std::error_code missing;
            EXPECT_EQ(fs::file_size(unit.string() + ".o", missing), 0u);
            EXPECT_FALSE(missing);
        } else {
            EXPECT_EQ(compile.status, 1) << compile.output;
            EXPECT_NE(compile.output.find(c.finding), std::string::npos) << compile.output;
        }
    }
}

}  // namespace
