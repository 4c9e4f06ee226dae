/*
 * Builds the storage when constructed and hands it once to the initializer. On Run it makes the
 * application through the creator, prepares it and starts its interfaces. On destruction it drops
 * the application before the storage.
 */
#include "framework/shell/viewport.h"

#include "core/console.h"
#include "core/exception.h"
#include "framework/server/application.h"
#include "framework/storage/persistent_app_storage.h"

RZAppViewportBase::RZAppViewportBase(RZApplicationCreator creator_,
                                     RZStorageInitializer initializer_)
    : creator(std::move(creator_)),
      initializer(std::move(initializer_)),
      storage(std::make_unique<RZPersistentAppStorage>()) {
    if (initializer) initializer(*storage);
}

RZAppViewportBase::~RZAppViewportBase() {
    // The application's destructor shuts its scheduler down; only then may the
    // storage that its handlers read go.
    application.reset();
    storage.reset();
}

RZLyraxApplication* RZAppViewportBase::CreateApplication(bool windowed) {
    // A missing creator is treated like a creator that made nothing, so both end in the same
    // exception and leave application unset.
    std::unique_ptr<RZLyraxApplication> made = creator ? creator(this, windowed) : nullptr;
    if (!made) throw RZException("Can't create the app.", 45, "src");
    application = std::move(made);
    return application.get();
}

void RZAppViewportBase::Run(bool windowed) {
    // Checked before creating, so a second Run leaves the running application untouched.
    if (application) throw RZException("the application runs already", 46, "src");
    CreateApplication(windowed);
    zorbel::Print("going to run\n");
    application->Prepare();
    application->StartInterfaces();
}

void RZAppViewportBase::Stop() {
    // Stop before Run, or after a failed creation, does nothing.
    if (application) application->Stop();
}
