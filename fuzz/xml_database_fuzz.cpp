// A database file of any bytes through the XML file database: what loads must save
// and load again, and a value set in it must come back unchanged. A load that fails is a normal
// outcome.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/storage/xml_database.h"
#include "fuzz/support.h"

namespace {

// One folder per process for the two files of each input, removed at exit.
struct TempFolder {
    TempFolder()
        : path(std::filesystem::temp_directory_path() /
               ("zorbel-dbfuzz-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    const std::filesystem::path path;
};

const std::filesystem::path& Folder() {
    static const TempFolder folder;
    return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rzfuzz::QuietStdout();
    const std::string text = rzfuzz::Text(data, size);
    const std::string in = (Folder() / "in.xml").string();
    const std::string out = (Folder() / "out.xml").string();
    std::ofstream(in, std::ios::binary) << text;
    RZXMLDatabase database("");
    try {
        database.Load(in, zorbel::MissingFileCallback());
    } catch (const RZException&) {
        return 0;
    }
    // A file without a root element loads as an empty database, whose save holds
    // no document the parser takes again: nothing to round-trip.
    // A root named with a dot cannot be the first piece of a dotted path either.
    if (database.RootName().empty() || database.RootName().find('.') != std::string::npos) return 0;
    // The input's head as a value under the root, when there is one.
    const std::string path = database.RootName() + ".fuzzed.value";
    const std::string value = text.substr(0, 64);
    database.SetValue(path, value);
    const std::string read = database.GetValue(path, "");
    database.Save(out);
    RZXMLDatabase again("");
    try {
        again.Load(out, zorbel::MissingFileCallback());
    } catch (const RZException&) {
        std::abort();  // a saved document must load
    }
    // The grammar repairs what it reads, so a lenient file may come back laid out
    // otherwise; what must hold is the values (the value set here included).
    if (again.GetValue(path, "") != read) std::abort();
    return 0;
}
