// The parse drivers: a text or a file of a given document kind is parsed with the
// grammar the registry holds for that kind, and the root production builds the
// object model. Every failure reaches the caller as RZException1I (with the
// position of the fault, or 0) or RZException; the message of each caught failure
// is written to standard output first.
//
// Who owns what: the caller owns the registry, the tree and the object model.
// Nodes point into the grammars that made them (their production and grammar), so
// those two may only be followed while the registry lives: callers of
// RZParseDocument keep their registry at least as long as they use them;
// RZParseHTMLFile hands back the tree together with the registry it made
// (zorbel::ParsedDocument). A node's texts and positions stay readable without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "grammar/dtd.h"
#include "grammar/parsed_element.h"

class RZXMLComplexElement;

// Dump modes of the drivers.
inline constexpr int kRZDumpNone = 0;
inline constexpr int kRZDumpParsed = 1;
inline constexpr int kRZDumpReOutput = 2;

// Block size the file readers of the system use, and the smallest block read.
inline constexpr std::size_t kRZParseFileBlock = 32000;
inline constexpr std::size_t kRZParseFileMinBlock = 1024;

namespace zorbel {

// A parse tree with the grammars its nodes point into. The tree is declared last,
// so it is freed before the registry.
struct ParsedDocument {
    std::unique_ptr<RZDTDRegistry> registry;
    std::unique_ptr<RZDTDParsedElement> tree;
};

}  // namespace zorbel

// Parses text as a document of the kind (a key of the registry), starting with the
// root production of that name. outTree first loses what it held; it owns the new
// tree after a parse and is null after a failed one (a tree whose builder failed
// stays). Returns the object model the root production builds, or null when it
// builds none (plain text, JavaScript). dumpMode: kRZDumpNone, kRZDumpParsed,
// kRZDumpReOutput (diagnostics to standard output once an object model was built).
// The registry's grammars are pointed at the registry.
std::unique_ptr<RZXMLComplexElement> RZParseDocument(std::unique_ptr<RZDTDParsedElement>& outTree,
                                                     const std::string& text,
                                                     RZDTDRegistry& registry,
                                                     const std::string& kind,
                                                     const std::string& rootName, int dumpMode);

namespace zorbel {

// The checker's form of RZParseDocument: the same parse, messages, exceptions and
// dumps, and the same errors left on the tree, but the object model is not kept
// (BuildObjectUnkept in grammar/object_builders.h frees each element as soon as it
// is complete). The checker reads only the tree; keeping a page's model until it is
// deleted unread costs more memory than the tree itself. Returns whether an object
// model was built.
bool ParseDocumentForCheck(std::unique_ptr<RZDTDParsedElement>& outTree, const std::string& text,
                           RZDTDRegistry& registry, const std::string& kind,
                           const std::string& rootName, int dumpMode);

}  // namespace zorbel

// Reads the whole file as raw bytes (in blocks of blockSize, at least 1024) and
// parses it with RZParseDocument, whose exceptions pass on. A file that cannot be
// opened or read returns null without throwing and leaves outTree alone.
std::unique_ptr<RZXMLComplexElement> RZParseDocumentFile(
    std::unique_ptr<RZDTDParsedElement>& outTree, const std::string& fileName,
    std::size_t blockSize, RZDTDRegistry& registry, const std::string& kind,
    const std::string& rootName, int dumpMode);

// Parses an HTML file with a registry of its own and moves the children of the
// object model to target (when both exist). Returns whether an object model was
// built. After a parse, out holds the tree with its registry; after a failed one
// (the exception passes on) out holds no tree and no registry, unless the builder
// failed, whose tree stays with its registry. A file that cannot be opened or read
// leaves out alone.
bool RZParseHTMLFile(zorbel::ParsedDocument& out, const std::string& fileName,
                     RZXMLComplexElement* target, int dumpMode);

// "geparste Elemente:" and RZDTDParsedElement::Dump of the tree, when there is one.
void RZDumpParsed(const std::unique_ptr<RZDTDParsedElement>& tree, const std::string& text,
                  std::ostream& out);
void RZDumpParsed(const std::unique_ptr<RZDTDParsedElement>& tree, const std::string& text);
// The tree's text again, between a heading and a closing line, when there is a tree.
void RZDumpParsedReOutput(const std::unique_ptr<RZDTDParsedElement>& tree, const std::string& text,
                          std::ostream& out);
void RZDumpParsedReOutput(const std::unique_ptr<RZDTDParsedElement>& tree, const std::string& text);
