// RZContextWorkerObject, a page of a context's page stack: an HTML document that
// maps request paths to worker pages and answers GET requests for the ids whose
// result it is still preparing (a page that reloads itself) or can deliver (a
// script that sets the new body). RZContextWorkerObject_error_and_go is the error
// page made from a template file. A page owns its document tree and its waiting
// results; worker pages and deliverers in its maps are not owned.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "model/html/document.h"

class RZHTMLinHeader;
class RZHTMLoutHeader;

// Template of the error page, relative to the working folder.
inline constexpr char kRZErrorPageTemplate[] = "htmlroot/runtimeerror.html";

// A result that can be delivered: true when it is ready, with the new body HTML in
// outBody (outText is not read by the caller). The body goes into a double-quoted
// script string as it is, so the deliverer gives text that is valid there.
class RZContextDeliverer {
  public:
    virtual ~RZContextDeliverer() = default;
    virtual bool DeliverBody(RZHTMLinHeader& request, const std::string& path, std::string& outText,
                             std::string& outBody) = 0;
};

namespace zorbel {

// A result still being prepared; the page destroys it.
class PendingWork {
  public:
    virtual ~PendingWork() = default;
};

// The answer to a GET for a waiting or delivering id: a page that reloads itself
// (sent as text/html) or a script (sent as text/javascript), possibly empty.
struct WorkerAnswer {
    std::string body;
    bool script = false;
};

}  // namespace zorbel

class RZContextWorkerObject : public RZHTML_Document2 {
  public:
    // The owner is kept for subclasses and not used here. The script URL base
    // starts the address of the script the self-reloading page loads.
    RZContextWorkerObject(void* owner, std::string scriptUrlBase);
    ~RZContextWorkerObject() override;

    // Default: does nothing and stays on this page.
    virtual RZContextWorkerObject* HandleRequest(RZHTMLinHeader& request, RZHTMLoutHeader& response,
                                                 const std::string& path);
    // Both run HandleRequest, ignore its result and stay on this page.
    virtual RZContextWorkerObject* HandlePosted(RZHTMLinHeader& request, RZHTMLoutHeader& response,
                                                const std::string& path);
    virtual RZContextWorkerObject* HandleReturn(RZHTMLinHeader& request, RZHTMLoutHeader& response,
                                                const std::string& path);

    // What a GET for the id gets: the self-reloading page when the id is waiting
    // (also when it is delivering too); the deliverer's body as a script when it
    // is delivering and the deliverer has it ready; nothing otherwise.
    std::optional<zorbel::WorkerAnswer> AnswerGet(const std::string& id, RZHTMLinHeader& request,
                                                  const std::string& path);

    // The worker page registered under exactly this path, or null.
    RZContextWorkerObject* FindWorkFunction(const std::string& path) const;

    // Each sets (or, with null, removes) the entry of the id or path.
    void SetWorkFunction(const std::string& path, RZContextWorkerObject* worker);
    void SetWaiting(const std::string& id, std::unique_ptr<zorbel::PendingWork> work);
    void SetDelivering(const std::string& id, RZContextDeliverer* deliverer);

  protected:
    void* owner;

  private:
    std::map<std::string, RZContextWorkerObject*> workFunctions;
    std::map<std::string, std::unique_ptr<zorbel::PendingWork>> waiting;
    std::map<std::string, RZContextDeliverer*> delivering;
    std::string scriptUrlBase;
};

// The error page: the children of the parsed template file. The message is not
// put into the page. A template that cannot be opened leaves the page empty; a
// failure of the parse passes to the caller.
class RZContextWorkerObject_error_and_go : public RZContextWorkerObject {
  public:
    explicit RZContextWorkerObject_error_and_go(
        const std::string& message, const std::string& templatePath = kRZErrorPageTemplate);
};
