// What the fuzz targets share: the input as a byte string, a quiet standard output
// (the parse drivers print every error they catch, which only slows a fuzzer down),
// and one document through a parse driver. Each target defines
// LLVMFuzzerTestOneInput; replay_main.cpp or libFuzzer calls it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "core/console.h"
#include "core/exception.h"
#include "grammar/dtd_grammars.h"
#include "grammar/parse_driver.h"
#include "grammar/parse_tree_renderer.h"
#include "model/xml/complex_element.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace rzfuzz {

inline std::string Text(const std::uint8_t* data, std::size_t size) {
    return size ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

// Standard output goes to a capture that is never freed (a job may still print
// while the program exits); returns it, emptied.
inline zorbel::ConsoleCapture& CapturedStdout() {
    static zorbel::ConsoleCapture* const capture = new zorbel::ConsoleCapture;
    capture->Take();
    return *capture;
}

// Standard output is dropped (captured and emptied at each call).
inline void QuietStdout() { CapturedStdout(); }

// Everything a render leaves: result, lines, error list, errors by line. The tree
// goes to RZRenderParsedDocument, or when owned is given to the checker's entry.
inline std::string Rendered(RZDTDParsedElement* tree, std::unique_ptr<RZDTDParsedElement> owned,
                            const std::string& text) {
    std::ostringstream lines;
    std::ostringstream errorList;
    RZAnnotatedDocumentWriter writer(lines, errorList, 0);
    const bool result = owned ? zorbel::RenderParsedDocumentForCheck(std::move(owned), text, writer)
                              : RZRenderParsedDocument(tree, text, writer);
    writer.WriteLines();
    std::string all = (result ? "1\n" : "0\n") + lines.str() + "\n" + errorList.str() + "\n";
    for (const auto& [key, message] : writer.errorsByLine) all += key + "=" + message + "\n";
    return all;
}

// Parses the text as a document of the kind with a fresh registry (a grammar keeps
// no state from one input to the next), then walks what came out as the checker
// does: the tree is rendered as the annotated source with its warnings and CSS
// checks, its dump and re-output read every node's positions against the text,
// and the object model is written as markup. The checker's form of the parse,
// which builds the model only for its effects, parses the text again and must
// print, fail and leave its tree exactly as the kept build, and its render entry
// (which frees the tree as it goes) must write exactly the same. A parse error is
// a normal outcome; a crash, a leak, undefined behaviour or a difference is the
// bug the target looks for.
inline void ParseDocument(const std::string& text, const std::string& kind,
                          const std::string& rootName) {
    zorbel::ConsoleCapture& printed = CapturedStdout();
    auto registry = zorbel::NewDTDRegistry();
    std::unique_ptr<RZDTDParsedElement> tree;
    std::unique_ptr<RZXMLComplexElement> model;
    std::string failure = "none";
    try {
        model = RZParseDocument(tree, text, *registry, kind, rootName, kRZDumpNone);
    } catch (const RZException1I& e) {
        failure = std::string("at ") + std::to_string(e.Position()) + ": " + e.what();
    } catch (const RZException& e) {
        failure = e.what();
    }
    const std::string keptPrinted = printed.Take();

    auto again = zorbel::NewDTDRegistry();
    std::unique_ptr<RZDTDParsedElement> checked;
    bool checkedModel = false;
    std::string checkedFailure = "none";
    try {
        checkedModel =
            zorbel::ParseDocumentForCheck(checked, text, *again, kind, rootName, kRZDumpNone);
    } catch (const RZException1I& e) {
        checkedFailure = std::string("at ") + std::to_string(e.Position()) + ": " + e.what();
    } catch (const RZException& e) {
        checkedFailure = e.what();
    }
    if (checkedFailure != failure || printed.Take() != keptPrinted ||
        checkedModel != (model != nullptr) || (checked == nullptr) != (tree == nullptr))
        std::abort();

    std::ostringstream out;
    if (tree) {
        const std::string rendered = Rendered(tree.get(), nullptr, text);
        tree->Dump(text, out);
        tree->ReOutput(text, out);
        if (Rendered(nullptr, std::move(checked), text) != rendered) std::abort();
    }
    if (model) {
        model->Write(out);
        model->WriteText(out);
    }
    printed.Take();
}

}  // namespace rzfuzz
