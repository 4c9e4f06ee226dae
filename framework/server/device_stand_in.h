// Stand-ins for the device base of every context and for the pages of a
// context's page stack, until the device queue is in this tree: only what a
// context uses of them.
#pragma once

#include <string>

#include "model/html/document.h"

class RZHTMLinHeader;
class RZHTMLoutHeader;

class RZDevice_w_queue {
  public:
    explicit RZDevice_w_queue(void* owner_) : owner(owner_) {}
    virtual ~RZDevice_w_queue() = default;
    virtual bool KeepInbox() { return false; }
    virtual bool HoldOutbox() { return false; }
    virtual void Run() {}
    void* Owner() const { return owner; }

  private:
    void* owner;
};

class RZContextWorkerObject : public RZHTML_Document2 {
  public:
    RZContextWorkerObject* FindWorkFunction(const std::string&) { return nullptr; }
    virtual RZContextWorkerObject* HandleGet(RZHTMLinHeader&, RZHTMLoutHeader&, std::string) {
        return nullptr;
    }
    virtual RZContextWorkerObject* HandleRequest(RZHTMLinHeader&, RZHTMLoutHeader&, std::string) {
        return this;
    }
    virtual RZContextWorkerObject* HandlePosted(RZHTMLinHeader&, RZHTMLoutHeader&, std::string) {
        return this;
    }
    virtual RZContextWorkerObject* HandleReturn(RZHTMLinHeader&, RZHTMLoutHeader&, std::string) {
        return this;
    }
};
