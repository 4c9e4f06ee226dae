/*
 * Keeps the application file, the project databases that sessions share, the internal database and
 * the global placeholder variables. LoadApplication stores a checked name, loads the file and
 * calls SelectApplication, which must succeed before ListProjects and OpenProject work.
 * OpenProject records a project's file; OpenProjectForSession, ReloadProjectForSession and
 * DetachSession then load and save it while holding projectFileMutex, and the storage lock is
 * released around every file access. ExpandPlaceholders asks Replacement for each placeholder,
 * which prefers the open project's variables over the global ones.
 */
#include "framework/storage/persistent_app_storage.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/console.h"
#include "core/exception.h"
#include "core/files.h"
#include "core/text.h"
#include "framework/storage/command_compiler.h"
#include "framework/storage/limits.h"
#include "framework/storage/stored_markup.h"
#include "model/xml/document.h"

namespace {

// An application name becomes a file name, a folder name, an element name and the
// first piece of dotted paths, so it must be an XML name without "." (which also
// keeps out ".."; "/" and "\" are no name characters).
void CheckApplicationName(const std::string& name) {
    // IsXMLName still lets ':', '-' and bytes from 0x80 up through, so those may appear in an
    // application name.
    if (!zorbel::IsXMLName(name) || name.find('.') != std::string::npos)
        throw RZException("bad application name '" + name + "'");
}

std::string ApplicationFile(const std::string& name) {
    // For the name "shop", this gives RZBaseDirectory("shop") + "/shop.xml".
    return RZBaseDirectory(name) + "/" + name + ".xml";
}

}  // namespace

RZPersistentAppStorage::RZPersistentAppStorage()
    : RZXMLDatabase("lyrax"), internalDB(std::make_shared<const zorbel::InternalDB>()) {}

RZPersistentAppStorage::~RZPersistentAppStorage() = default;

void RZPersistentAppStorage::SaveApplication(const std::string& name) {
    std::string file = name;
    // An empty name saves under the stored application name. That name is checked as well, so
    // saving before any name was stored throws, because the empty name is no XML name.
    if (file.empty()) {
        std::lock_guard<std::mutex> lock(storageMutex);
        file = applicationName;
    }
    CheckApplicationName(file);
    Save(ApplicationFile(file));
}

void RZPersistentAppStorage::LoadApplication(const std::string& name) {
    CheckApplicationName(name);
    {
        std::lock_guard<std::mutex> lock(storageMutex);
        // The name is stored before the load, so it stays set even when Load throws;
        // applicationSelected stays false until SelectApplication succeeds.
        applicationName = name;
    }
    Load(ApplicationFile(name), zorbel::MissingFileCallback());
    SelectApplication(name);
}

void RZPersistentAppStorage::SelectApplication(const std::string& name) {
    CheckApplicationName(name);
    {
        // The tree is searched and changed under the database's own lock only; the storage lock is
        // taken after this one is released.
        std::lock_guard<std::mutex> lock(Mutex());
        zorbel::XMLElementList bases;
        // The search covers the whole document, so a "lyrax" element nested anywhere counts, and
        // two of them refuse the file.
        zorbel::CollectByNameDeep(Document(), "lyrax", bases);
        if (bases.size() != 1)
            throw RZException("could not read the application config base 'lyrax'");
        SetRoot(bases.front());
        zorbel::XMLElementList own;
        // An element of the name anywhere below the base, not only a direct child, counts as
        // present.
        zorbel::CollectByNameDeep(*bases.front(), name, own);
        if (own.empty()) bases.front()->AppendNew<RZXMLGenericElement>(name);
    }
    std::lock_guard<std::mutex> lock(storageMutex);
    applicationName = name;
    applicationSelected = true;
}

void RZPersistentAppStorage::ListProjects(std::vector<std::string>& list) {
    std::string application;
    {
        std::lock_guard<std::mutex> lock(storageMutex);
        if (!applicationSelected) throw RZException("no application selected");
        // The name is copied out so that the database lock below is never taken while the storage
        // lock is held.
        application = applicationName;
    }
    list.clear();
    std::lock_guard<std::mutex> lock(Mutex());
    zorbel::XMLElementList projects;
    // This dotted path selects every project element under the application's projects element, for
    // example "shop.projects.project".
    CollectPath(application + ".projects.project", projects);
    for (RZXMLComplexElement* project : projects) {
        std::string projectName = project->GetAttributeValue("name", "");
        // A duplicate name is listed once for each element that carries it.
        if (!projectName.empty()) list.push_back(std::move(projectName));
    }
}

bool RZPersistentAppStorage::OpenProject(const std::string& projectName, bool create,
                                         const zorbel::MissingFileCallback& onMissing) {
    if (projectName.empty()) return false;
    std::vector<std::string> names;
    ListProjects(names);
    // ListProjects also throws when no application is selected, so OpenProject can throw despite
    // its bool result.
    if (std::find(names.begin(), names.end(), projectName) == names.end()) return false;
    std::string application;
    {
        std::lock_guard<std::mutex> lock(storageMutex);
        application = applicationName;
    }
    // The paths are read (and, with create, filled in) under the database's lock;
    // folders and files are handled after it.
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(Mutex());
        zorbel::XMLElementList projects;
        CollectPath(application + ".projects.project", projects);
        // Every project element with the name is handled, so a name listed twice gives two paths,
        // and each of them must pass.
        for (RZXMLComplexElement* project : projects) {
            if (project->GetAttributeValue("name", "") != projectName) continue;
            std::string path = project->GetAttributeValue("projectpath", "");
            if (path.empty() && create) {
                // With create set, a missing path becomes the project name. CheckProjectDirectory
                // then places it under the projects folder. The change is made in the tree only,
                // not saved here.
                project->SetAttribute("projectpath", projectName);
                path = projectName;
            }
            paths.push_back(std::move(path));
        }
    }
    for (const std::string& path : paths) {
        if (path.empty()) return false;
        std::string directory;
        if (!CheckProjectDirectory(path, directory, create)) return false;
        const std::string file = directory + "/" + projectName + ".xml";
        try {
            // The load is only a probe, made with a throwaway database; sessions load the file
            // again through OpenProjectForSession.
            RZXMLDatabase probe("");
            probe.Load(file, onMissing);
        } catch (...) {
            if (create) zorbel::Print("closing on catch...\n");
            return false;
        }
        std::lock_guard<std::mutex> lock(storageMutex);
        // With duplicate elements, the file of the last one that passes is the one recorded.
        projectFiles[projectName] = file;
    }
    return true;
}

bool RZPersistentAppStorage::CheckProjectDirectory(const std::string& projectPath,
                                                   std::string& directory, bool create) {
    zorbel::Print("checking.... ", zorbel::EscapeControlBytes(projectPath), "\n");
    std::string candidate = projectPath;
    // A relative path is put under the projects folder unless it already starts with it. For
    // example, "demo" becomes ProjectsDirectory() + "/demo", and ProjectsDirectory() + "/demo"
    // stays as it is.
    if (projectPath.empty() || projectPath[0] != '/') {
        const std::string prefix = ProjectsDirectory() + "/";
        if (projectPath.compare(0, prefix.size(), prefix) != 0) candidate = prefix + projectPath;
    }
    zorbel::Print("csd: ", zorbel::EscapeControlBytes(candidate), "\n");
    std::vector<std::string> pieces = RZSplit(candidate, "/");
    std::string running;
    std::size_t first = 0;
    // An empty first piece comes from a path that starts with "/", so the walk starts at the root;
    // a path that is only that piece fails.
    if (!pieces.empty() && pieces[0].empty()) {
        if (pieces.size() < 2) return false;
        running = "/";
        first = 1;
    }
    for (std::size_t i = first; i < pieces.size(); ++i) {
        running += pieces[i];
        // Each prefix is checked, or made when create is set, in turn: "/a/b" checks "/a" and then
        // "/a/b".
        if (!RZEnsureDirectory(running, create)) return false;
        running += "/";
    }
    // directory is written only on success; on false it keeps the caller's value.
    directory = candidate;
    return true;
}

void RZPersistentAppStorage::PrintProjectsDirectory() {
    zorbel::Print(zorbel::EscapeControlBytes(ProjectsDirectory()), "\n");
}

std::string RZPersistentAppStorage::ProjectsDirectory() {
    std::lock_guard<std::mutex> lock(storageMutex);
    return RZBaseDirectory(applicationName) + "/" + applicationName + "_projects";
}

std::string RZPersistentAppStorage::ProjectFile(const std::string& projectName) {
    std::lock_guard<std::mutex> lock(storageMutex);
    auto it = projectFiles.find(projectName);
    if (it == projectFiles.end()) throw RZException("project " + projectName + " not found");
    return it->second;
}

std::shared_ptr<RZXMLDatabase> RZPersistentAppStorage::LoadProject(const std::string& file) {
    // Callers hold projectFileMutex while this runs, so no save of the same file overlaps the
    // read. The new database is not in openProjects yet, so it needs no storage lock.
    auto database = std::make_shared<RZXMLDatabase>("");
    database->Load(file, zorbel::MissingFileCallback());
    return database;
}

std::shared_ptr<RZXMLDatabase> RZPersistentAppStorage::OpenProjectForSession(
    const std::string& projectName, const std::string& sessionId) {
    // This throws before any lock is taken when OpenProject did not record the project.
    const std::string file = ProjectFile(projectName);
    {
        std::lock_guard<std::mutex> lock(storageMutex);
        // An already open database is shared without taking the file mutex.
        auto it = openProjects.find(projectName);
        if (it != openProjects.end() && it->second.current) {
            it->second.current->Sessions().insert(sessionId);
            return it->second.current;
        }
    }
    // The file mutex is taken before the storage mutex, as the lock order requires, and the map is
    // then checked again under both.
    std::lock_guard<std::mutex> fileLock(projectFileMutex);
    std::shared_ptr<RZXMLDatabase> fresh;
    {
        // Another session may have opened it while this one waited for the file.
        std::lock_guard<std::mutex> lock(storageMutex);
        auto it = openProjects.find(projectName);
        if (it != openProjects.end() && it->second.current) {
            it->second.current->Sessions().insert(sessionId);
            return it->second.current;
        }
    }
    // The file is read with only the file mutex held, so other storage calls go on meanwhile; if
    // Load throws, nothing is recorded.
    fresh = LoadProject(file);
    std::lock_guard<std::mutex> lock(storageMutex);
    // current is null here, since the second check found none and only holders of the file mutex
    // set it; operator[] creates the entry when needed.
    openProjects[projectName].current = fresh;
    fresh->Sessions().insert(sessionId);
    return fresh;
}

std::shared_ptr<RZXMLDatabase> RZPersistentAppStorage::ReloadProjectForSession(
    const std::string& projectName, const std::string& sessionId) {
    const std::string file = ProjectFile(projectName);
    std::lock_guard<std::mutex> fileLock(projectFileMutex);
    std::shared_ptr<RZXMLDatabase> fresh = LoadProject(file);
    // Because it is declared before the guard, it is destroyed after the guard.
    std::shared_ptr<RZXMLDatabase> dropped;  // freed after the lock is released
    std::lock_guard<std::mutex> lock(storageMutex);
    ProjectDatabases& databases = openProjects[projectName];
    // For example, when sessions A and B share a database and A reloads, the old database goes to
    // replaced, held by B alone, and A gets the fresh one; DetachSession saves the old one later.
    if (databases.current) {
        databases.current->Sessions().erase(sessionId);
        if (databases.current->Sessions().empty())
            dropped = std::move(databases.current);
        else
            databases.replaced.push_back(std::move(databases.current));
    }
    databases.current = fresh;
    fresh->Sessions().insert(sessionId);
    return fresh;
}

void RZPersistentAppStorage::DetachSession(const std::string& projectName,
                                           const std::string& sessionId) {
    std::lock_guard<std::mutex> fileLock(projectFileMutex);
    std::vector<std::shared_ptr<RZXMLDatabase>> closing;  // older ones first
    std::string file;
    {
        std::lock_guard<std::mutex> lock(storageMutex);
        auto it = openProjects.find(projectName);
        if (it != openProjects.end()) {
            ProjectDatabases& databases = it->second;
            // This is true only when the session was in the set and its removal empties it, so a
            // database the session never held is not closed here.
            auto lets = [&](std::shared_ptr<RZXMLDatabase>& database) {
                return database->Sessions().erase(sessionId) != 0 && database->Sessions().empty();
            };
            // Replaced databases are collected before current, and all of them save to the same
            // file, so the newest database is written last.
            for (auto r = databases.replaced.begin(); r != databases.replaced.end();) {
                if (lets(*r)) {
                    closing.push_back(std::move(*r));
                    r = databases.replaced.erase(r);
                } else {
                    ++r;
                }
            }
            if (databases.current && lets(databases.current))
                closing.push_back(std::move(databases.current));
            // The entry is dropped once nothing is open, so a later OpenProjectForSession loads
            // the file again.
            if (!databases.current && databases.replaced.empty()) openProjects.erase(it);
            // The file name is copied under the lock because the saves run after the lock is
            // released.
            file = projectFiles[projectName];
        }
    }
    zorbel::Print("closing ", zorbel::EscapeControlBytes(projectName), "\n");
    std::optional<RZException> failure;
    // projectFileMutex is still held here, so an open or reload of the project waits until every
    // save has ended.
    for (const auto& database : closing) {
        try {
            database->Save(file);
        } catch (const RZException& e) {
            if (!failure) failure = e;
        }
    }
    if (failure) throw *failure;
}

void RZPersistentAppStorage::SetInternalDB(zorbel::InternalDB internalDB_) {
    // The map is built outside the lock and swapped in; the previous map is freed after the lock
    // is released, once no snapshot holds it.
    auto fresh = std::make_shared<const zorbel::InternalDB>(std::move(internalDB_));
    std::lock_guard<std::mutex> lock(storageMutex);
    internalDB.swap(fresh);
}

std::shared_ptr<const zorbel::InternalDB> RZPersistentAppStorage::InternalDB() {
    std::lock_guard<std::mutex> lock(storageMutex);
    return internalDB;
}

std::int32_t RZPersistentAppStorage::InternalDBKind(const std::string& requestPath) {
    // The snapshot keeps the map alive for this lookup even if SetInternalDB runs meanwhile.
    std::shared_ptr<const zorbel::InternalDB> snapshot = InternalDB();
    auto it = snapshot->find(requestPath);
    return it == snapshot->end() ? 0 : it->second.kind;
}

std::string RZPersistentAppStorage::Replacement(const std::string& inner,
                                                const std::string& projectName) {
    // The inner text goes to the compiler whole, "!" included, and variables are not looked at.
    if (!inner.empty() && inner[0] == '!') return RZCompileCommand(inner);
    std::shared_ptr<RZXMLDatabase> project;
    std::optional<std::string> global;
    {
        // Both lookups copy out under the lock; the project's own lookup runs afterwards, with the
        // database held by the shared pointer.
        std::lock_guard<std::mutex> lock(storageMutex);
        if (!projectName.empty()) {
            auto it = openProjects.find(projectName);
            if (it != openProjects.end()) project = it->second.current;
        }
        auto it = variables.find(inner);
        if (it != variables.end()) global = it->second;
    }
    // Project variables win over globals, and a name found in neither gives the empty text.
    if (project && project->HasStringVariable(inner)) return project->GetStringVariable(inner, "");
    return global.value_or(std::string());
}

void RZPersistentAppStorage::ExpandPlaceholders(std::string& text, const std::string& projectName) {
    // Scanning restarts where a placeholder began, so the text before it is final
    // and what comes after is the inserted text followed by the rest. The rest is
    // kept reversed: putting a replacement in front of it is an append, and taking
    // its front is a resize, so each byte is moved a bounded number of times
    // instead of the whole tail being shifted at every replacement.
    std::string done;
    std::string rest(text.rbegin(), text.rend());
    std::size_t replacements = 0;
    while (replacements < kRZMaxPlaceholderReplacements) {
        // The first "[[" of the text is the last one in the reversed rest.
        const std::size_t open = rest.rfind("[[");
        // For the text "ab[[x]]c", the rest is "c]]x[[ba" and open is 4. An open below 2 leaves no
        // room for a "]]" after the "[[".
        if (open == std::string::npos || open < 2) break;
        // The search from open - 2 finds the first "]]" that does not overlap the "[["; here close
        // is 1 and inner is "x", and "[[]]" would give an empty inner text.
        const std::size_t close = rest.rfind("]]", open - 2);
        if (close == std::string::npos) break;
        const std::string inner(rest.rend() - static_cast<std::ptrdiff_t>(open),
                                rest.rend() - static_cast<std::ptrdiff_t>(close + 2));
        const std::string replacement = Replacement(inner, projectName);
        // This is the full length of the placeholder with its brackets: 4 + 2 - 1 = 5 for "[[x]]".
        const std::size_t placeholder = open + 2 - close;
        // The size bound is tested only when the text grows; a replacement that shrinks the text
        // or keeps its length is always made.
        if (replacement.size() > placeholder &&
            done.size() + rest.size() - placeholder + replacement.size() > kRZMaxExpandedTextBytes)
            break;
        done.append(rest.rbegin(), rest.rend() - static_cast<std::ptrdiff_t>(open + 2));
        // In the example, done is now "ab" and rest is cut to "c"; the reversed replacement goes
        // on top of it, so the replacement is scanned next.
        rest.resize(close);
        rest.append(replacement.rbegin(), replacement.rend());
        ++replacements;
    }
    // When the loop stops, the unscanned rest, placeholders included, is turned back and appended
    // as it is.
    done.append(rest.rbegin(), rest.rend());
    text = std::move(done);
}

void RZPersistentAppStorage::SetVariable(const std::string& variableName,
                                         const std::string& value) {
    std::lock_guard<std::mutex> lock(storageMutex);
    // A new value takes effect at the next expansion; an open project's variable of the same name
    // still wins over it.
    variables[variableName] = value;
}

void RZPersistentAppStorage::EraseVariable(const std::string& variableName) {
    std::lock_guard<std::mutex> lock(storageMutex);
    variables.erase(variableName);
}
