// Replays committed inputs through one fuzz target, as an ordinary test: every
// regular file below each directory argument (or each file argument) is read and
// handed to LLVMFuzzerTestOneInput, in name order. A crash, a sanitizer report or
// a leak ends the process and fails the test; an empty corpus fails too, so a
// mistyped path cannot pass unnoticed.
//   <name>_replay DIR_OR_FILE...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool ReadFile(const std::filesystem::path& path, std::string& contents) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) return false;
    contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            for (auto it = std::filesystem::recursive_directory_iterator(arg, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
                if (it->is_regular_file(ec)) inputs.push_back(it->path());
        } else if (std::filesystem::is_regular_file(arg, ec)) {
            inputs.push_back(arg);
        }
        if (ec) {
            std::fprintf(stderr, "cannot read %s: %s\n", argv[i], ec.message().c_str());
            return 1;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs found\n");
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());

    std::size_t passed = 0;
    for (const auto& path : inputs) {
        std::string contents;
        if (!ReadFile(path, contents)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        // Printed before the run, so the input that crashes is the last one named.
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.c_str(), contents.size());
        // A copy of exactly the input's size, so a read past its end is caught by
        // AddressSanitizer as it would be under libFuzzer.
        std::vector<std::uint8_t> data(contents.begin(), contents.end());
        LLVMFuzzerTestOneInput(data.data(), data.size());
        ++passed;
    }
    std::printf("%zu passed, 0 failed\n", passed);
    return 0;
}
