// The parse-tree renderer: turns a parsed document into the checker's annotated
// source view, one classified token per node with text, in document order, into an
// RZAnnotatedDocumentWriter. On the way it lists the nodes' warnings and checks the
// CSS of style sheets and style attributes against the CSS property catalogue.
// The tree and the writer belong to the caller; the renderer changes the tree only
// in the error texts of CSS nodes that fail their check.
//
// The walk keeps its own work list, so a document nested any number of levels deep
// renders without deep recursion, and its cost grows with the document's size only:
// line numbers come from one line index, anchors from the writer's incremental scan.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "grammar/annotated_document_writer.h"
#include "grammar/parsed_element.h"

// Pass values of RZRenderParseTree.
inline constexpr int kRZRenderPassTokens = 0;
inline constexpr int kRZRenderPassWarnings = 1;

// Renders the whole tree: the warnings into the writer's error list, then every
// token, then ends the last line. True when a node with an error was met (from
// there on every token is written as an error) or a style-attribute declaration
// failed. A null root writes nothing and gives false.
bool RZRenderParsedDocument(RZDTDParsedElement* root, const std::string& text,
                            RZAnnotatedDocumentWriter& writer);

namespace zorbel {

// The same render for a caller that never reads the tree again (the checker):
// leaves the writer exactly as RZRenderParsedDocument does and gives the same
// result, but deletes each node as soon as the walk has entered it, in document
// order, so the tree's memory goes back while the writer's grows and the two never
// stand at full size together. The tree is gone when this returns, also when it
// throws.
bool RenderParsedDocumentForCheck(std::unique_ptr<RZDTDParsedElement> root, const std::string& text,
                                  RZAnnotatedDocumentWriter& writer);

}  // namespace zorbel

// One pass over the node and its subtree; pass is kRZRenderPassWarnings (list
// the warnings) or kRZRenderPassTokens (write the tokens). The four states carry
// over between calls: errorSeen (an error token was written; every later token is
// one), stylePending (1 after an attribute name "style" until an attribute value
// is read as declarations), styleError (a style declaration failed), lastProperty
// (the last CSS property name written, null after a value).
void RZRenderParseTree(RZDTDParsedElement* node, const std::string& text,
                       RZAnnotatedDocumentWriter& writer, bool& errorSeen, int pass,
                       std::int32_t& stylePending, bool& styleError,
                       RZDTDParsedElement*& lastProperty);
