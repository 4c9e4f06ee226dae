// The builders' entry for callers that want what building does to the parse tree,
// not the object model: the checker builds the model of every page it checks only
// for the errors the builders leave on the parse nodes (text where an element may
// hold none), their messages and their failures, and deletes the model unread. A
// page's model costs tens of bytes per byte of the page and nearly as much time to
// free as to build, so this entry frees each element as soon as it is complete and
// never holds more than the elements still open (the nesting depth).
#pragma once

#include <string>

class RZDTDElement;
class RZDTDParsedElement;

// Runs root's BuildObject on node as if its result were deleted at once: the same
// builders in the same order, the same errors left on the parse nodes, the same
// lines on standard output, the same exceptions. Returns whether BuildObject would
// have returned an object model.
bool RZBuildObjectUnkept(RZDTDElement& root, const std::string& text,
                         const RZDTDParsedElement* node);
