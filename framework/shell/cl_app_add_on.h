// The console shell: runs the viewport, then keeps the main thread reading
// blank-separated words from standard input until the word "quit" or the end
// of input, while the server works on the scheduler's threads.
#pragma once

#include <iosfwd>

class RZAppViewportBase;

class RZLyraxCLAppAddOn {
  public:
    // The input is standard input unless a test hands another stream.
    explicit RZLyraxCLAppAddOn(RZAppViewportBase* viewport);
    RZLyraxCLAppAddOn(RZAppViewportBase* viewport, std::istream& input);
    virtual ~RZLyraxCLAppAddOn();

    virtual bool ProcessEvents();
    virtual void BeforeRun();
    virtual void Run();
    virtual void AfterRun();

    bool Done() const { return done; }

  private:
    RZAppViewportBase* viewport;
    std::istream& input;
    bool done = false;
};
