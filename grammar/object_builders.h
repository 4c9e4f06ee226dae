// The builders' entry for callers that want what building does to the parse tree,
// not the object model: the checker builds the model of every page it checks only
// for the errors the builders leave on the parse nodes (text where an element may
// hold none), their messages and their failures, and deletes the model unread. A
// page's model costs tens of bytes per byte of the page and nearly as much time to
// free as to build, so this entry makes only what decides those effects (see
// object_builders.cpp), never holds more than the elements still open (the nesting
// depth), and of a style sheet one block at a time.
#pragma once

#include <memory>
#include <string>

class RZDTD;
class RZDTDElement;
class RZDTDParsedElement;
class RZXMLComplexElement;

namespace zorbel {

// Runs root's BuildObject on node as if its result were deleted at once: the same
// builders in the same order, the same errors left on the parse nodes, the same
// lines on standard output, the same exceptions. Returns whether BuildObject would
// have returned an object model.
bool BuildObjectUnkept(RZDTDElement& root, const std::string& text, const RZDTDParsedElement* node);

// The build of the style sheet production: an RZCSSDocument of node's sheet (see
// its keepSheet), owned by the caller. A failure writes its message to standard
// output and goes on as RZException, as the production's BuildObject does.
std::unique_ptr<RZXMLComplexElement> BuildStyleSheet(const RZDTDElement& production,
                                                     const std::string& text,
                                                     const RZDTDParsedElement* node,
                                                     bool keepSheet);

// Whether building node's style sheet (BuildStyleSheet) can do nothing but make
// the sheet: every node its builders read was made by the style sheet grammar as
// RZDTD_CSS makes it (or by none), whose builders write no line and fail only when
// memory runs out. The checker then need not build the sheet at all. A caller that
// asks of many sheets made with the same grammars may keep *plainGrammar (null at
// first) from one call to the next: it is a grammar already found plain.
bool SheetBuildsOnlyItself(const RZDTDParsedElement* node, const RZDTD** plainGrammar = nullptr);

}  // namespace zorbel
