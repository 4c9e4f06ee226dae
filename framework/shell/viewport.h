// The frame around one application: the viewport holds the application
// creator and the persistent storage, makes the application when it is run,
// starts its interfaces, and deletes application and storage at the end (the
// application first, so its scheduler is shut down before the storage goes).
#pragma once

#include <functional>
#include <memory>

class RZLyraxApplication;
class RZPersistentAppStorage;
class RZAppViewportBase;

using RZStorageInitializer = std::function<void(RZPersistentAppStorage&)>;
using RZApplicationCreator =
    std::function<std::unique_ptr<RZLyraxApplication>(RZAppViewportBase*, bool windowed)>;

class RZAppViewportBase {
  public:
    // Makes the storage and calls the initializer with it once.
    RZAppViewportBase(RZApplicationCreator creator, RZStorageInitializer initializer);
    virtual ~RZAppViewportBase();
    RZAppViewportBase(const RZAppViewportBase&) = delete;
    RZAppViewportBase& operator=(const RZAppViewportBase&) = delete;

    // Calls the creator; no application throws "Can't create the app.".
    virtual RZLyraxApplication* CreateApplication(bool windowed);
    // Creates the application, says "going to run", prepares it and starts its
    // interfaces. A second call is refused: one viewport runs one application.
    virtual void Run(bool windowed);
    virtual void Stop();

    RZLyraxApplication* GetApplication() { return application.get(); }
    RZPersistentAppStorage* GetStorage() { return storage.get(); }

  private:
    RZApplicationCreator creator;
    RZStorageInitializer initializer;
    std::unique_ptr<RZPersistentAppStorage> storage;
    std::unique_ptr<RZLyraxApplication> application;
};
