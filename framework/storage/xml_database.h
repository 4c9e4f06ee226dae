// RZXMLDatabase: a small configuration or project database held as one XML
// document in memory, whose values are addressed by dotted paths (the last piece
// names an attribute), loaded from and saved to an XML file. The database owns
// its document; elements handed out by the lookups belong to it and become
// invalid when a later Load replaces the document.
//
// Paths: "lyrax.server.port" is the attribute port of the element server. The
// first piece names the root itself, or else one of its children; each further
// piece is looked for among the element reached and its direct children, first
// match first, so an element never steps into a child of its own name. A trailing
// "." is dropped ("lyrax.server." is the attribute server of the root); a path with
// an inner empty piece or a piece that is not an XML name is a bad path.
//
// Files: values and texts are decoded after a load and escaped on save, so any
// byte string comes back as it was stored; files are written with LF line ends
// and replace the old file only once written completely.
//
// Locking: Load, Save, the *Locked forms, GetOrSetValue, GetElements and
// GetElement hold the database's mutex; SetValue, GetValue and ResolvePath do
// not, so threads that share a database use the locked forms.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "model/xml/complex_element.h"

namespace zorbel {

// Called by Load with the path when no file is there; it may create the file. An
// empty callback does nothing.
using MissingFileCallback = std::function<void(const std::string& path)>;

}  // namespace zorbel

class RZXMLDatabase {
  public:
    // The declaration node, then a root element of that name unless it is empty.
    explicit RZXMLDatabase(std::string rootName_);
    RZXMLDatabase(const RZXMLDatabase&) = delete;
    RZXMLDatabase& operator=(const RZXMLDatabase&) = delete;

    // Creates missing elements on the way; a bad path, no root or a path of one
    // piece sets nothing. A bare attribute takes the value.
    virtual void SetValue(const std::string& path, const std::string& value);
    // The attribute's value, the empty text for a bare one, else the default.
    virtual std::string GetValue(const std::string& path, const std::string& defaultValue);
    virtual ~RZXMLDatabase();
    // Prints "writing: " and the path, then writes the document. Throws RZException
    // "could not write <path>: <reason>" when the file cannot be written; the old
    // file then stays as it was.
    virtual void Save(const std::string& filePath);
    // Runs the callback when no file is at the path, then parses the file and takes
    // its document; the root becomes the first element at the top. Throws
    // RZException "no config was found - <path>" when there is still no file (the
    // database keeps its document); failures of the parse pass on.
    virtual void Load(const std::string& filePath, const zorbel::MissingFileCallback& onMissing);
    virtual void SetValueLocked(const std::string& path, const std::string& value);
    virtual std::string GetValueLocked(const std::string& path, const std::string& defaultValue);
    // The value (or the default), which the attribute then holds.
    virtual std::string GetOrSetValue(const std::string& path, const std::string& defaultValue);
    // Appends the elements the dotted element path names (the last piece's matches
    // at the element reached). Throws RZException "the base element must have a
    // length" for an empty path or no root.
    virtual void GetElements(const std::string& path, zorbel::XMLElementList& list);
    // Appends every element of that name under the root, root included, in
    // document order. Same exception for an empty name or no root.
    virtual void GetElement(const std::string& elementName, zorbel::XMLElementList& list);
    // Ids of the sessions holding this database open; kept by the storage under
    // its own lock.
    virtual std::set<std::string>& Sessions();
    // The inner markup of the first "project.stringvariables.stringvariable"
    // element whose "name" is the name (its texts escaped as in the file), else
    // the default.
    virtual std::string GetStringVariable(const std::string& variableName,
                                          const std::string& defaultValue);
    virtual bool HasStringVariable(const std::string& variableName);

    // The element holding the path's attribute (created on the way when create is
    // set), with the attribute's name in attributeName; null when a piece is
    // missing. Throws RZException "the base element must have a length" without a
    // root and "the element and attribute name can't be empty" for a path of
    // fewer than two pieces or a bad path.
    RZXMLComplexElement* ResolvePath(const std::string& path, std::string& attributeName,
                                     bool create);

    // The document as Save writes it.
    std::string ToMarkup();
    const std::string& RootName() const { return rootName; }

  protected:
    // The root, or null; the caller holds the mutex where it must.
    RZXMLComplexElement* Root() const { return root; }
    // Makes element (which must belong to the document) the root, and its name
    // the root name; the caller holds the mutex.
    void SetRoot(RZXMLComplexElement* element);
    RZXMLComplexElement& Document() const { return *document; }
    std::mutex& Mutex() { return mutex; }
    // GetElements without the lock.
    void CollectPath(const std::string& path, zorbel::XMLElementList& list);

  private:
    // The first string variable of that name, or null (also without a root).
    RZXMLComplexElement* FindStringVariable(const std::string& variableName);
    // Elements named by all pieces but the last, from the root; null when missing.
    RZXMLComplexElement* Walk(const std::vector<std::string>& pieces, std::size_t count,
                              bool create);

    std::string rootName;
    std::unique_ptr<RZXMLComplexElement> document;
    RZXMLComplexElement* root = nullptr;
    std::set<std::string> sessions;
    // Guards the document (its elements and their attributes), root and rootName:
    // Load puts all three in place under it, and the calls that take it (Locking,
    // above) read and change the document under it. Not the sessions: the storage
    // keeps them under its own lock.
    std::mutex mutex;
};
