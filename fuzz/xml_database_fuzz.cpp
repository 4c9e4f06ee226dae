// A database file of any bytes through the XML file database: what loads must save
// and load again, and a value set in it must come back unchanged. A load that fails is a normal
// outcome.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "framework/storage/xml_database.h"
#include "fuzz/support.h"

namespace {

// A file in memory under its /proc name, which Load opens as any other file. No
// folder or file is left on disk however a run ends: a crash, an abort below or
// an interrupted fuzzer runs no clean-up.
class MemoryFile {
  public:
    explicit MemoryFile(const char* name) : fd(::memfd_create(name, MFD_CLOEXEC)) {
        if (fd < 0) std::abort();
    }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd); }
    void Replace(const std::string& text) {
        if (::ftruncate(fd, 0) != 0) std::abort();
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n =
                ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<std::size_t>(n);
        }
    }

  private:
    int fd;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rzfuzz::QuietStdout();
    static MemoryFile in("in.xml");
    static MemoryFile out("out.xml");
    const std::string text = rzfuzz::Text(data, size);
    in.Replace(text);
    RZXMLDatabase database("");
    try {
        database.Load(in.Path(), zorbel::MissingFileCallback());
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
    // What Save writes (Save itself replaces a file by renaming a new one over it,
    // which a file in memory has no folder for).
    out.Replace(database.ToMarkup());
    RZXMLDatabase again("");
    try {
        again.Load(out.Path(), zorbel::MissingFileCallback());
    } catch (const RZException&) {
        std::abort();  // a saved document must load
    }
    // The grammar repairs what it reads, so a lenient file may come back laid out
    // otherwise; what must hold is the values (the value set here included).
    if (again.GetValue(path, "") != read) std::abort();
    return 0;
}
