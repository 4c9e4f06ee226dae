#include "framework/storage/xml_database.h"

#include <optional>
#include <string_view>
#include <utility>

#include "core/console.h"
#include "core/exception.h"
#include "core/files.h"
#include "core/platform/files.h"
#include "core/text.h"
#include "framework/storage/file_replace.h"
#include "framework/storage/stored_markup.h"
#include "grammar/dtd.h"
#include "grammar/dtd_grammars.h"
#include "grammar/markup_productions.h"
#include "grammar/parse_driver.h"
#include "model/xml/document.h"

namespace {

// XML 1.0 (2.2) allows no control byte but tab, line feed and carriage return
// anywhere in a document. A file holding one is not a database this program
// wrote; taken as it parses, it would not save back to the same document.
void RefuseControlBytes(std::string_view text, const std::string& filePath) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            throw RZException("not an XML file: control byte " + std::to_string(c) + " at offset " +
                              std::to_string(i) + " of " + filePath);
    }
}

// The grammar reads every "<!" construct as a comment, and a declaration that is
// not "<!--" ... "-->" (a DOCTYPE, a CDATA section, "<!x -->") ends at the first
// "-" of the next "-->". Its comment node would save as "<!--" ... "-->" around
// a cut of it, which reads back as another document; a database file holds only
// real comments (XML 1.0, 2.5), so anything else is refused.
void RefuseOtherDeclarations(const RZDTDParsedElement& tree, const std::string& text,
                             const std::string& filePath) {
    zorbel::VisitPreOrder(tree, [&](const RZDTDParsedElement& node) {
        const RZDTDElement* production = node.grammar ? node.grammar->Find(node.name) : nullptr;
        if (!dynamic_cast<const RZDTDElement_CommentXML*>(production)) return;
        const std::string_view span = node.TextOf(text);
        if (span.size() >= 7 && span.starts_with("<!--") && span.ends_with("-->")) return;
        throw RZException("not an XML file: markup declaration at offset " +
                          std::to_string(static_cast<std::uint64_t>(node.posstart)) + " of " +
                          filePath);
    });
}

const char* const kNoBase = "the base element must have a length";
const char* const kStringVariables = "project.stringvariables.stringvariable";

// The element itself when it has the name, else its first direct child of that
// name: the first match of CollectByName with depth 1.
RZXMLComplexElement* SelfOrChild(RZXMLComplexElement* element, const std::string& name) {
    if (element->name == name) return element;
    for (const auto& child : element->Children())
        if (child->name == name && zorbel::IsElementNode(*child)) return child.get();
    return nullptr;
}

// The pieces of a dotted path, or none when one is not an XML name (an inner
// empty piece included; a trailing "." gives no piece and is dropped).
std::vector<std::string> PathPieces(const std::string& path) {
    std::vector<std::string> pieces = RZSplit(path, ".");
    for (const auto& piece : pieces)
        if (!zorbel::IsXMLName(piece)) return {};
    return pieces;
}

}  // namespace

RZXMLDatabase::RZXMLDatabase(std::string rootName_)
    : rootName(std::move(rootName_)), document(std::make_unique<RZXML_Document2>()) {
    document->AppendNew<RZXML_Declaration2>("xml version=\"1.0\" encoding=\"UTF-8\"");
    if (!rootName.empty()) root = document->AppendNew<RZXMLGenericElement>(rootName);
}

RZXMLDatabase::~RZXMLDatabase() = default;

RZXMLComplexElement* RZXMLDatabase::Walk(const std::vector<std::string>& pieces, std::size_t count,
                                         bool create) {
    RZXMLComplexElement* element = root;
    for (std::size_t i = 0; i < count; ++i) {
        RZXMLComplexElement* next = SelfOrChild(element, pieces[i]);
        if (!next) {
            if (!create) return nullptr;
            next = element->AppendNew<RZXMLGenericElement>(pieces[i]);
        }
        element = next;
    }
    return element;
}

RZXMLComplexElement* RZXMLDatabase::ResolvePath(const std::string& path, std::string& attributeName,
                                                bool create) {
    if (rootName.empty() || !root) throw RZException(kNoBase);
    const std::vector<std::string> pieces = PathPieces(path);
    if (pieces.size() < 2) throw RZException("the element and attribute name can't be empty");
    attributeName = pieces.back();
    return Walk(pieces, pieces.size() - 1, create);
}

void RZXMLDatabase::SetValue(const std::string& path, const std::string& value) {
    // XML 1.0 (2.2) cannot hold the control bytes other than tab, line feed and
    // carriage return, not even as references: a file saved with one would not
    // load again. Such a value is refused like a bad path.
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') return;
    try {
        std::string attributeName;
        if (RZXMLComplexElement* element = ResolvePath(path, attributeName, true))
            element->SetAttribute(attributeName, value);
    } catch (...) {
        // A bad path or a database without root sets nothing, silently.
    }
}

std::string RZXMLDatabase::GetValue(const std::string& path, const std::string& defaultValue) {
    try {
        std::string attributeName;
        RZXMLComplexElement* element = ResolvePath(path, attributeName, false);
        return element ? element->GetAttributeValue(attributeName, defaultValue) : defaultValue;
    } catch (...) {
        return defaultValue;
    }
}

void RZXMLDatabase::Save(const std::string& filePath) {
    zorbel::Print("writing: ", zorbel::EscapeControlBytes(filePath), "\n");
    std::string markup = ToMarkup();
    zorbel::ReplaceFileContents(filePath, markup);
}

std::string RZXMLDatabase::ToMarkup() {
    std::string markup;
    std::lock_guard<std::mutex> lock(mutex);
    zorbel::WriteStoredMarkup(*document, markup);
    return markup;
}

void RZXMLDatabase::Load(const std::string& filePath,
                         const zorbel::MissingFileCallback& onMissing) {
    if (!RZFileExists(filePath) && onMissing) onMissing(filePath);
    const std::optional<std::string> text = zorbel::ReadWholeFile(filePath);
    if (!text) throw RZException("no config was found - " + filePath);
    RefuseControlBytes(*text, filePath);
    // The parse reads no state of the database, so it runs before the lock; the
    // lock is held only to put the new document in place.
    std::unique_ptr<RZXMLComplexElement> loaded;
    {
        RZDTDRegistry registry;
        zorbel::PutDTD(registry, "XMLdocument", std::make_unique<RZDTD_XML>());
        std::unique_ptr<RZDTDParsedElement> tree;
        loaded = RZParseDocument(tree, *text, registry, "XMLdocument", "Document", kRZDumpNone);
        if (tree) RefuseOtherDeclarations(*tree, *text, filePath);
    }
    if (!loaded) throw RZException("no config was found - " + filePath);
    zorbel::DecodeLoadedTree(*loaded);
    RZXMLComplexElement* newRoot = loaded->FirstElementChild(false);
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::swap(document, loaded);
        root = newRoot;
        rootName = root ? root->name : std::string();
    }
    // The old document is freed here, outside the lock.
}

void RZXMLDatabase::SetValueLocked(const std::string& path, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex);
    SetValue(path, value);
}

std::string RZXMLDatabase::GetValueLocked(const std::string& path,
                                          const std::string& defaultValue) {
    std::lock_guard<std::mutex> lock(mutex);
    return GetValue(path, defaultValue);
}

std::string RZXMLDatabase::GetOrSetValue(const std::string& path, const std::string& defaultValue) {
    std::lock_guard<std::mutex> lock(mutex);
    std::string value = GetValue(path, defaultValue);
    SetValue(path, value);
    return value;
}

void RZXMLDatabase::CollectPath(const std::string& path, zorbel::XMLElementList& list) {
    if (path.empty() || !root) throw RZException(kNoBase);
    const std::vector<std::string> pieces = RZSplit(path, ".");
    if (pieces.empty()) return;
    RZXMLComplexElement* element = Walk(pieces, pieces.size() - 1, false);
    if (!element) return;
    const std::string& last = pieces.back();
    if (element->name == last) list.push_back(element);
    for (const auto& child : element->Children())
        if (child->name == last && zorbel::IsElementNode(*child)) list.push_back(child.get());
}

RZXMLComplexElement* RZXMLDatabase::FindStringVariable(const std::string& variableName) {
    if (!root) return nullptr;
    zorbel::XMLElementList variables;
    CollectPath(kStringVariables, variables);
    for (RZXMLComplexElement* variable : variables)
        if (variable->GetAttributeValue("name", "") == variableName) return variable;
    return nullptr;
}

void RZXMLDatabase::GetElements(const std::string& path, zorbel::XMLElementList& list) {
    std::lock_guard<std::mutex> lock(mutex);
    CollectPath(path, list);
}

void RZXMLDatabase::GetElement(const std::string& elementName, zorbel::XMLElementList& list) {
    std::lock_guard<std::mutex> lock(mutex);
    if (elementName.empty() || !root) throw RZException(kNoBase);
    zorbel::CollectByNameDeep(*root, elementName, list);
}

std::set<std::string>& RZXMLDatabase::Sessions() { return sessions; }

// Both string-variable reads hold the lock for the whole lookup, so a Load on
// another thread cannot free the elements they read.
std::string RZXMLDatabase::GetStringVariable(const std::string& variableName,
                                             const std::string& defaultValue) {
    std::lock_guard<std::mutex> lock(mutex);
    RZXMLComplexElement* variable = FindStringVariable(variableName);
    if (!variable) return defaultValue;
    std::string inner;
    for (const auto& child : variable->Children()) zorbel::WriteStoredMarkup(*child, inner);
    return inner;
}

bool RZXMLDatabase::HasStringVariable(const std::string& variableName) {
    std::lock_guard<std::mutex> lock(mutex);
    return FindStringVariable(variableName) != nullptr;
}

void RZXMLDatabase::SetRoot(RZXMLComplexElement* element) {
    root = element;
    rootName = element ? element->name : std::string();
}
