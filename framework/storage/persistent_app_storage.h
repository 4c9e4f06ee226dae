// RZPersistentAppStorage: the application's persistent store. It is an XML
// database with the root "lyrax" (the application file "./<application>.xml",
// holding the application element and its list of projects), plus the project
// databases that sessions hold open, the internal database of texts and data
// served by request path, and the global placeholder variables.
//
// Ownership: project databases are shared between the storage and the sessions
// that opened them; a database replaced by a reload lives on while sessions still
// hold it and is saved when the last of them detaches. Open databases are not
// saved when the storage is destroyed.
//
// Trust: application names come from callers and are checked (no "/", "\\" or
// "."), so no file outside the working folder is opened through one. Project
// paths come from the application file, which is configuration: they are trusted
// and may name any folder.
//
// Locking: one storage mutex guards the application name, the project maps, the
// session sets, the variables and the internal database, which the GET handlers of
// several contexts read at once; no file is read or written while it is held. A
// second mutex orders the loads and saves of project files, so a project opened
// while its last session detaches is read only after the save. Order: project
// file mutex, storage mutex, a database's own mutex.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/storage/internal_db_entry.h"
#include "framework/storage/xml_database.h"

class RZPersistentAppStorage : public RZXMLDatabase {
  public:
    // The database part with the declaration and an empty root "lyrax".
    RZPersistentAppStorage();
    ~RZPersistentAppStorage() override;

    // Saves to "./" + (name, or the application name when name is empty) + ".xml".
    // Throws RZException for a bad name and as RZXMLDatabase::Save does.
    virtual void SaveApplication(const std::string& name);
    // Stores the name, loads "./" + name + ".xml" (a missing file throws "no config
    // was found - " and the path) and selects the application.
    virtual void LoadApplication(const std::string& name);
    // The one "lyrax" element becomes the root (RZException "could not read the
    // application config base 'lyrax'" unless there is exactly one); an element
    // of the name is added to it when none is there.
    virtual void SelectApplication(const std::string& name);
    // The non-empty "name" attributes of <application>.projects.project, in order.
    // Throws RZException "no application selected" before an application is.
    virtual void ListProjects(std::vector<std::string>& list);
    // Checks the project's folder (made when create is set, as is its
    // "projectpath" when missing) and loads its file once, with the callback for a
    // missing file; on success the file is recorded for the sessions. False for
    // an empty or unlisted name, a missing path without create, an unusable
    // folder or a failed load.
    virtual bool OpenProject(const std::string& projectName, bool create,
                             const zorbel::MissingFileCallback& onMissing);
    // The project's folder: the path under "./<application>_projects/" unless it
    // begins with that prefix or with "/"; every level must exist or, with create
    // set, is made. False when one cannot be.
    virtual bool CheckProjectDirectory(const std::string& projectPath, std::string& directory,
                                       bool create);
    virtual void PrintProjectsDirectory();
    // "./" + application name + "_projects".
    virtual std::string ProjectsDirectory();
    // The open database of the project (loaded first when none is open), now held
    // by the session too. Throws RZException "project <name> not found" for a
    // project OpenProject did not record, and the load's exception.
    virtual std::shared_ptr<RZXMLDatabase> OpenProjectForSession(const std::string& projectName,
                                                                 const std::string& sessionId);
    // A fresh load of the project's file, held by the session and open from now
    // on. The session lets go of the database open before; while other sessions
    // hold that one it lives on for them, else it is dropped unsaved (a reload
    // asks for the file's contents).
    virtual std::shared_ptr<RZXMLDatabase> ReloadProjectForSession(const std::string& projectName,
                                                                   const std::string& sessionId);
    // The session lets go of the project's databases; one that no session holds any
    // more is saved to the project file and closed. Prints "closing " and the
    // name. A save that fails throws (after every other database was handled).
    virtual void DetachSession(const std::string& projectName, const std::string& sessionId);
    virtual void SetInternalDB(zorbel::InternalDB internalDB_);
    // The internal database as it is now; a later SetInternalDB does not change it.
    virtual std::shared_ptr<const zorbel::InternalDB> InternalDB();
    // The entry's kind, or 0 when the path has none.
    virtual std::int32_t InternalDBKind(const std::string& requestPath);
    // Replaces each "[[name]]" by the open project's string variable of that name,
    // else the global variable, else nothing, and each "[[!command]]" by the
    // command compiler's output; inserted text is expanded in turn. An unclosed
    // "[[" ends the expansion. At most kRZMaxPlaceholderReplacements replacements
    // are made and the text never grows past kRZMaxExpandedTextBytes; what is left
    // then stays as it is.
    virtual void ExpandPlaceholders(std::string& text, const std::string& projectName);
    virtual void SetVariable(const std::string& variableName, const std::string& value);
    virtual void EraseVariable(const std::string& variableName);

  private:
    // The databases of one project: the one open now (null when only replaced ones
    // remain) and the ones reloads replaced that sessions still hold.
    struct ProjectDatabases {
        std::shared_ptr<RZXMLDatabase> current;
        std::vector<std::shared_ptr<RZXMLDatabase>> replaced;
    };

    // The recorded file of the project; throws "project <name> not found".
    std::string ProjectFile(const std::string& projectName);
    // The project's file loaded into a new database.
    static std::shared_ptr<RZXMLDatabase> LoadProject(const std::string& file);
    // The replacement of one placeholder's inner text.
    std::string Replacement(const std::string& inner, const std::string& projectName);

    std::mutex projectFileMutex;
    std::mutex storageMutex;
    std::string applicationName;
    bool applicationSelected = false;
    std::map<std::string, std::string> projectFiles;
    std::map<std::string, ProjectDatabases> openProjects;
    std::shared_ptr<const zorbel::InternalDB> internalDB;
    std::map<std::string, std::string> variables;
};
