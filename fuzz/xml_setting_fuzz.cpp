// The settings file that the TLS programs read at start ("./zorbel.xml"), holding
// any bytes: the HTTPS interface gets its two options, each the default or a
// value written in the file, and never an exception; reading again gives the
// same, and the reading leaves nothing behind. The file lives in a private
// scratch folder that goes with the process.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "app/tls_program.h"
#include "core/console.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void Check(bool holds) {
    if (!holds) std::abort();
}

struct ScratchFolder {
    std::filesystem::path path;
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zorbel-setting-XXXXXX").string();
        Check(::mkdtemp(pattern.data()) != nullptr);
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// One value from the file: the default, or a text that stands in the file under
// an element and an attribute of the names asked for.
void CheckValue(const std::string& value, std::string_view fallback, std::string_view attribute,
                std::string_view file) {
    if (value == fallback) return;
    Check(file.find(value) != std::string_view::npos);
    Check(file.find("zorbelserverssl") != std::string_view::npos);
    Check(file.find(attribute) != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFolder folder;
    // The parse driver writes what it finds wrong in a file; not wanted here.
    static zorbel::ConsoleCapture* const quiet = new zorbel::ConsoleCapture;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path file = folder.path / "zorbel.xml";
    {
        std::ofstream out(file, std::ios::out | std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        Check(out.good());
    }

    const std::map<std::string, std::string> options = zorbel::HttpsOptions(file.string());
    Check(options.size() == 2 && options.count("cacertificate") && options.count("privatekey"));
    CheckValue(options.at("cacertificate"), "cacert.pem", "cacert", text);
    CheckValue(options.at("privatekey"), "privkey.pem", "privkey", text);
    Check(zorbel::HttpsOptions(file.string()) == options);

    std::filesystem::remove(file);
    Check(std::filesystem::is_empty(folder.path));
    quiet->Take();
    return 0;
}
