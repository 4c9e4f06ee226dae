// The HTML tag table: for every tag that the HTML object model has a class for, the
// factory that makes a fresh element of that class. The HTML element production owns
// one such table (with the optional-end and void tag sets of html_tag_sets.h); the
// XML element production has an empty one, so every XML tag becomes a generic
// element. An element a factory returns belongs to the caller.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

class RZXMLComplexElement;

// Takes a tag name and returns a new element. The factories of the HTML table do not
// read the name: each builds the element of its own tag.
using RZHTMLElementFactory = std::function<std::unique_ptr<RZXMLComplexElement>(std::string)>;

// Tag name (lower case, compared byte for byte) to its factory.
using RZHTMLElementFactories = std::map<std::string, RZHTMLElementFactory>;

// Puts one factory per row of the HTML tag classes into the map (inserting or
// replacing under the tag name).
void RZFillHTMLTagFactories(RZHTMLElementFactories& factories);
