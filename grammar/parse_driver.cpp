/*
 * Drives a whole parse. RZParseHTMLFile makes a fresh markup grammar registry and calls
 * RZParseDocumentFile, which reads the file whole and hands it to RZParseDocument. That function
 * and ParseDocumentForCheck share ParseAndBuild and differ only in the builder: the full object
 * model, or BuildObjectUnkept's yes or no. ParseAndBuild parses with the named root production,
 * reports each exception's message before passing one on, and leaves the parse tree in outTree for
 * the caller to own. The dump functions print a tree as nodes or as re-output text, either to a
 * stream or to standard output.
 */
#include "grammar/parse_driver.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "core/console.h"
#include "core/exception.h"
#include "grammar/dtd_grammars.h"
#include "grammar/limits.h"
#include "grammar/object_builders.h"
#include "model/xml/complex_element.h"

namespace {

// A message may quote the document.
void Report(const RZException& e) { zorbel::Print(zorbel::EscapeControlBytes(e.what()), '\n'); }

// The whole file, or false when it cannot be opened or a read fails: a document cut
// short by a read error must not be parsed as if it were whole.
bool ReadWholeFile(const std::string& fileName, std::size_t blockSize, std::string& contents) {
    std::ifstream in(fileName, std::ios::in | std::ios::binary);
    if (!in.is_open()) return false;
    // The block is at least kRZParseFileMinBlock bytes, because a block of zero bytes would read
    // nothing forever without reaching end of file.
    std::vector<char> block(std::max(blockSize, kRZParseFileMinBlock));
    contents.clear();
    for (;;) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // Appended before the checks, so the short last block read at end of file is kept.
        contents.append(block.data(), static_cast<std::size_t>(in.gcount()));
        if (in.bad()) return false;
        // A short read sets failbit, and it counts as whole only when end of file was also
        // reached.
        if (!in) return in.eof();
    }
}

// The parse and build of RZParseDocument; build(root, tree) runs the root
// production's builder and gives what the driver returns.
template <class Build>
auto ParseAndBuild(std::unique_ptr<RZDTDParsedElement>& outTree, const std::string& text,
                   RZDTDRegistry& registry, const std::string& kind, const std::string& rootName,
                   int dumpMode, Build build) {
    std::string hint;
    // Each grammar is pointed back at this registry before parsing; null entries are skipped.
    for (auto& entry : registry)
        if (entry.second) entry.second->registry = &registry;

    RZDTD* grammar = registry.Find(kind);
    RZDTDElement* root = grammar ? grammar->Find(rootName) : nullptr;
    if (!root || text.empty())
        throw RZException("DTD not known or empty string length=" + std::to_string(text.size()));
    if (text.size() > kRZMaxDocumentBytes)
        throw RZException("document too large to parse: length=" + std::to_string(text.size()) +
                          ", at most " + std::to_string(kRZMaxDocumentBytes));

    // Cleared first, so a failed parse leaves outTree null rather than holding an earlier tree.
    outTree.reset();
    {
        RZDTDStack stack{grammar};
        try {
            // A root production that throws frees whatever it had built itself.
            outTree.reset(root->Parse(text, nullptr, stack));
        } catch (const RZException1I& e) {
            Report(e);
            // The positional exception is reported and passed on with its position. Other
            // RZExceptions below only leave their message as the hint, and their failure surfaces
            // at the null-tree check.
            throw RZException1I(e.what(), e.Position());
        } catch (const RZException& e) {
            Report(e);
            hint = e.what();
        }
    }
    // The hint is empty when the root simply did not match.
    if (!outTree) throw RZException1I("error while reading element. Hint: " + hint, 0);

    // The builder's return type decides the result: a unique_ptr model for RZParseDocument, a bool
    // for the check.
    decltype(build(*root, outTree.get())) model{};
    try {
        model = build(*root, outTree.get());
    } catch (const RZException& e) {
        Report(e);
        // Builder failures are reported and passed on with position 0, and anything else becomes a
        // plain RZException; outTree keeps the tree either way.
        throw RZException1I(e.what(), 0);
    } catch (...) {
        throw RZException("an unknown exception was caught.");
    }

    // Dumps happen only after a build that gave a model, or true.
    if (model) {
        if (dumpMode == kRZDumpParsed) RZDumpParsed(outTree, text);
        if (dumpMode == kRZDumpReOutput) RZDumpParsedReOutput(outTree, text);
    }
    return model;
}

}  // namespace

std::unique_ptr<RZXMLComplexElement> RZParseDocument(std::unique_ptr<RZDTDParsedElement>& outTree,
                                                     const std::string& text,
                                                     RZDTDRegistry& registry,
                                                     const std::string& kind,
                                                     const std::string& rootName, int dumpMode) {
    return ParseAndBuild(outTree, text, registry, kind, rootName, dumpMode,
                         [&text](RZDTDElement& root, const RZDTDParsedElement* tree) {
                             return root.BuildObject(text, tree);
                         });
}

namespace zorbel {

bool ParseDocumentForCheck(std::unique_ptr<RZDTDParsedElement>& outTree, const std::string& text,
                           RZDTDRegistry& registry, const std::string& kind,
                           const std::string& rootName, int dumpMode) {
    return ParseAndBuild(outTree, text, registry, kind, rootName, dumpMode,
                         [&text](RZDTDElement& root, const RZDTDParsedElement* tree) {
                             return BuildObjectUnkept(root, text, tree);
                         });
}

}  // namespace zorbel

std::unique_ptr<RZXMLComplexElement> RZParseDocumentFile(
    std::unique_ptr<RZDTDParsedElement>& outTree, const std::string& fileName,
    std::size_t blockSize, RZDTDRegistry& registry, const std::string& kind,
    const std::string& rootName, int dumpMode) {
    std::string contents;
    // An unreadable file returns null before any parse, leaving outTree as it was.
    if (!ReadWholeFile(fileName, blockSize, contents)) return nullptr;
    return RZParseDocument(outTree, contents, registry, kind, rootName, dumpMode);
}

bool RZParseHTMLFile(zorbel::ParsedDocument& out, const std::string& fileName,
                     RZXMLComplexElement* target, int dumpMode) {
    // The file is parsed into a fresh ParsedDocument, so out changes only on the paths below.
    zorbel::ParsedDocument parsed;
    parsed.registry = zorbel::NewMarkupDTDRegistry();
    std::unique_ptr<RZXMLComplexElement> model;
    try {
        model = RZParseDocumentFile(parsed.tree, fileName, kRZParseFileBlock, *parsed.registry,
                                    "HTMLdocument", "Document", dumpMode);
    } catch (...) {
        // A tree that survived (its builder failed) keeps its grammars; without a
        // tree the registry goes.
        out.tree = std::move(parsed.tree);
        out.registry = out.tree ? std::move(parsed.registry) : nullptr;
        throw;
    }
    // Neither tree nor model: the file could not be read.
    if (!model && !parsed.tree) return false;

    out.tree = std::move(parsed.tree);
    out.registry = std::move(parsed.registry);
    // The model's children move into target, and the emptied model is freed on return. A tree with
    // no model still reaches out, and false is returned.
    if (model && target) target->AdoptChildren(model.get());
    return model != nullptr;
}

void RZDumpParsed(const std::unique_ptr<RZDTDParsedElement>& tree, const std::string& text,
                  std::ostream& out) {
    if (!tree) return;
    out << "geparste Elemente:\n";
    tree->Dump(text, out);
}

void RZDumpParsed(const std::unique_ptr<RZDTDParsedElement>& tree, const std::string& text) {
    if (!tree) return;
    zorbel::Print("geparste Elemente:\n");
    tree->Dump(text);
}

void RZDumpParsedReOutput(const std::unique_ptr<RZDTDParsedElement>& tree, const std::string& text,
                          std::ostream& out) {
    if (!tree) return;
    // The header rule is 35 dashes and the footer is "+++" plus 32, so both are 35 characters
    // wide.
    out << "geparste Elemente (re-output):\n" << std::string(35, '-') << '\n';
    tree->ReOutput(text, out);
    out << "+++" << std::string(32, '-') << '\n';
}

void RZDumpParsedReOutput(const std::unique_ptr<RZDTDParsedElement>& tree,
                          const std::string& text) {
    if (!tree) return;
    zorbel::Print("geparste Elemente (re-output):\n", std::string(35, '-'), '\n');
    tree->ReOutput(text);
    zorbel::Print("+++", std::string(32, '-'), '\n');
}
