// What the fuzz targets share: the input as a byte string, a quiet standard output
// (the parse drivers print every error they catch, which only slows a fuzzer down),
// and one document through a parse driver. Each target defines
// LLVMFuzzerTestOneInput; replay_main.cpp or libFuzzer calls it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>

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

// Accepts and drops every character, so std::cout stays good (no fail bit) and the
// formatting still runs.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The buffer is never freed: std::cout is flushed at exit, after the statics of
// this file are gone.
inline void QuietStdout() {
    static NullBuffer* const buffer = new NullBuffer;
    static const bool done = (std::cout.rdbuf(buffer), true);
    (void)done;
}

// Everything a render leaves: result, lines, error list, errors by line. The tree
// goes to RZRenderParsedDocument, or when owned is given to the checker's entry.
inline std::string Rendered(RZDTDParsedElement* tree, std::unique_ptr<RZDTDParsedElement> owned,
                            const std::string& text) {
    std::ostringstream lines;
    std::ostringstream errorList;
    RZAnnotatedDocumentWriter writer(lines, errorList, 0);
    const bool result = owned ? RZRenderParsedDocumentForCheck(std::move(owned), text, writer)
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
// and the object model is written as markup. A parse error is a normal outcome; a crash, a leak or undefined
// behaviour is the bug the target looks for.
inline void ParseDocument(const std::string& text, const std::string& kind,
                          const std::string& rootName) {
    QuietStdout();
    auto registry = RZNewDTDRegistry();
    std::unique_ptr<RZDTDParsedElement> tree;
    std::unique_ptr<RZXMLComplexElement> model;
    try {
        model = RZParseDocument(tree, text, *registry, kind, rootName, RZ_DUMP_NONE);
    } catch (const RZException1I&) {
    } catch (const RZException&) {
    }
    std::ostringstream out;
    if (tree) {
        const std::string rendered = Rendered(tree.get(), nullptr, text);
        tree->Dump(text, out);
        tree->ReOutput(text, out);
        // The checker's render entry frees the tree as it goes and must write
        // exactly the same; it gets a tree of its own, parsed the same way.
        auto again = RZNewDTDRegistry();
        std::unique_ptr<RZDTDParsedElement> copy;
        try {
            RZParseDocument(copy, text, *again, kind, rootName, RZ_DUMP_NONE);
        } catch (const RZException&) {
        }
        if (!copy || Rendered(nullptr, std::move(copy), text) != rendered) std::abort();
    }
    if (model) {
        model->Write(out);
        model->WriteText(out);
    }
}

}  // namespace rzfuzz
