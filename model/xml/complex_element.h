// RZXMLComplexElement, the node of every element tree the system builds, parses
// or stores: HTML pages, parsed documents, the CSS document, the XML database.
// An element owns its attributes and its children; a tree is freed by freeing
// its root, without recursion that follows the tree's depth; the writers and
// searches walk it in a loop too, so no depth of nesting exhausts the stack. The
// parent pointer is not owning.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "model/xml/complex_attribute.h"

class RZDTDParsedElement;
class RZWidgetManager_base;
class RZXMLComplexElement;

namespace zorbel {

// Lists filled by the search operations; the caller owns the list, the tree
// keeps owning the elements.
using XMLElementList = std::vector<RZXMLComplexElement*>;
// Attribute name -> value object, in byte order of the names, which is the order
// of writing. A null value is a bare attribute (selected alone in an option tag).
using XMLAttributeMap = std::map<std::string, std::unique_ptr<RZXMLComplexAttribute2>>;
// Children in document order.
using XMLChildList = std::vector<std::unique_ptr<RZXMLComplexElement>>;

}  // namespace zorbel

// Thrown (as a plain int) by RegisterAttribute and BindAttribute when the name is
// taken. The builders that call them swallow every exception.
inline constexpr int kRZAttributeNameTaken = 2;

class RZXMLComplexElement {
  public:
    explicit RZXMLComplexElement(std::string name_, bool emptyElement_ = false);
    RZXMLComplexElement(const RZXMLComplexElement&) = delete;
    RZXMLComplexElement& operator=(const RZXMLComplexElement&) = delete;

    // A hook called first by every markup writer; empty here.
    virtual void BeforeWrite(std::ostream& out);
    // Tells the destroy listener, frees attributes, then every child in order.
    virtual ~RZXMLComplexElement();
    // The plain text of the subtree: WriteOwnText of every element in document order.
    void WriteText(std::ostream& out);
    virtual bool IsEmptyElement();
    virtual void SetEmptyElement(bool value);
    virtual bool HasEndTag();
    virtual bool IsEndTagOptional();
    // Markup: start tag with the set attributes in name order (a value's '"', '&',
    // '<' and '>' are written as entities, texts go out as stored), then the children
    // and the end tag, or " />" for an empty element without children. The subtree
    // is written in a loop that calls WriteStart and WriteEnd of every element, so
    // a class changes its markup by overriding those two, not this.
    void Write(std::ostream& out);
    // name="value" or name='value'; on failure the error flag and text are set,
    // nothing is thrown.
    virtual void SetAttributeFromText(std::string text);
    // The name is present with a value whose written text equals value.
    virtual bool AttributeEquals(std::string attributeName, std::string value);
    // The name is present, bare or not.
    virtual bool HasAttribute(std::string attributeName);
    // Appends and adopts the child and returns it; null gives null.
    virtual RZXMLComplexElement* AppendChild(std::unique_ptr<RZXMLComplexElement> child);
    // Takes one attribute from an "Attribute" parse node. Throws RZException for
    // a malformed node, kRZAttributeNameTaken for a bare attribute whose name is taken.
    virtual void SetAttributeFromParse(const std::string& source, const RZDTDParsedElement* node);
    virtual bool IsText();
    virtual std::string& GetName();
    // Pre-order searches over the subtree, this element included.
    virtual void CollectWithAttribute(zorbel::XMLElementList& list, std::string attributeName);
    virtual void CollectWithAttributeValue(std::string attributeName, std::string value,
                                           zorbel::XMLElementList& list);
    // depth -1: no limit; 0: this element only; n: n levels of children.
    virtual void CollectByName(std::string elementName, zorbel::XMLElementList& list,
                               std::int32_t depth);
    virtual RZXMLComplexElement* FindByAttributeValue(std::string attributeName, std::string value);
    // The first child that is not a processing instruction or comment (nor a text
    // node when skipText), or null.
    virtual RZXMLComplexElement* FirstElementChild(bool skipText);
    virtual void CollectChildren(zorbel::XMLElementList& list);
    // Replaces the first descendant carrying name=value by newElement (true), or
    // gives newElement that attribute and appends it (false). Null gives false.
    virtual bool ReplaceOrAppend(std::unique_ptr<RZXMLComplexElement> newElement,
                                 std::string attributeName, std::string value);
    // Puts wrapper in child's place and child into wrapper. False (and wrapper
    // freed) when child is not a direct child or wrapper is null.
    virtual bool WrapChild(RZXMLComplexElement* child,
                           std::unique_ptr<RZXMLComplexElement> wrapper);
    virtual void DeleteChildren();
    // Deletes the first direct child carrying name=value, if any.
    virtual void DeleteChildByAttributeValue(std::string attributeName, std::string value);
    // Script that rebuilds the element in the browser and appends it to the body;
    // the name, attribute names and values and the children's markup are escaped
    // for the script strings that hold them (RZEscapeJavaScript).
    virtual std::string ToJavaScript();

    // Same as AppendChild; the page builders' spelling.
    RZXMLComplexElement* Append(std::unique_ptr<RZXMLComplexElement> child);
    // Makes a T, appends it and returns it typed (null when AppendChild refused it).
    template <class T, class... Args>
    T* AppendNew(Args&&... args) {
        auto child = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = child.get();
        return AppendChild(std::move(child)) ? raw : nullptr;
    }
    RZXMLComplexElement* PrependChild(std::unique_ptr<RZXMLComplexElement> child);
    // Present name: its value object takes the value (its SetValue may throw); a
    // bare entry is replaced by a generic attribute. New name: a generic
    // attribute. Returns true.
    bool SetAttribute(std::string attributeName, std::string value);
    // Inserts the object (null makes a bare attribute). A taken name throws
    // kRZAttributeNameTaken and frees the object.
    bool RegisterAttribute(std::string attributeName,
                           std::unique_ptr<RZXMLComplexAttribute2> attribute);
    // Registers a proxy to an attribute member of the subclass, which keeps
    // owning the member. A taken name throws kRZAttributeNameTaken.
    bool BindAttribute(std::string attributeName, RZXMLComplexAttribute2* member);
    // The written value; the empty text for a bare or unset attribute; the
    // default when the name is absent.
    std::string GetAttributeValue(std::string attributeName, std::string defaultValue);
    void SetError(std::string text);
    // Moves every child of source to the end of this element, in order.
    void AdoptChildren(RZXMLComplexElement* source);
    void SetDestroyListener(RZWidgetManager_base* listener);
    // Replaces the first direct child carrying name=value, else searches depth
    // first below. On success newElement is taken (left null) and true returned;
    // otherwise newElement stays with the caller.
    bool ReplaceDescendant(std::unique_ptr<RZXMLComplexElement>& newElement,
                           std::string attributeName, std::string value);

    const zorbel::XMLChildList& Children() const { return children; }
    const zorbel::XMLAttributeMap& Attributes() const { return ReadMap(); }
    RZWidgetManager_base* DestroyListener() const { return destroyListener; }

    std::string name;
    bool emptyElement;
    bool keepWhitespace = false;
    bool mayContainText = false;
    bool isVoid = false;
    bool endTagOptional = false;
    bool errorFlag = false;
    RZXMLComplexElement* parent = nullptr;
    std::string errorText;

  protected:
    // What the element writes before its children; true when its children and
    // then WriteEnd follow. Here: BeforeWrite, "<", the name and the attributes,
    // then ">" (and a line feed when the first child is no text node), or " />"
    // and false for an empty element without children.
    virtual bool WriteStart(std::ostream& out);
    // What follows the children: here the end tag.
    virtual void WriteEnd(std::ostream& out);
    // The element's own plain text; true when its children's text follows. Here:
    // nothing, and true.
    virtual bool WriteOwnText(std::ostream& out);
    // Writes the start tag's attributes, each preceded by a blank.
    void WriteAttributes(std::ostream& out);
    // Asks for one call of BindMembers when the map is first used, so the attribute
    // members of a class are bound only then. Most elements of a parsed page (all
    // its text nodes) never have their attributes read or set, and map entries
    // with their proxies would be most of what building such an element costs.
    void BindMembersOnFirstUse() { membersUnbound = true; }
    // Binds the members of the class that asked (with BindAttribute). Only one
    // class of a hierarchy may ask, and it overrides this as final: a map used in
    // the constructor of a class between it and a second asking class would run
    // the bindings of the classes built so far only, and the later ones never.
    virtual void BindMembers();

    // Never holds a null entry.
    zorbel::XMLChildList children;
    RZWidgetManager_base* destroyListener = nullptr;

  private:
    // The attribute map for reading (an empty one while the element has none) and
    // for changing (made on first use). Both bind the pending members first, so
    // also for const readers.
    const zorbel::XMLAttributeMap& ReadMap() const;
    zorbel::XMLAttributeMap& ChangeMap() const;

    // Made when the first entry is, so an element that never has an attribute
    // (most of a parsed page: all its text) carries one pointer, not a map.
    mutable std::unique_ptr<zorbel::XMLAttributeMap> attributes;
    mutable bool membersUnbound = false;
};
