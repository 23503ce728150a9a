// How the receive thread hands the work of a pass to whoever owns the protocol core. The
// front end chooses: the window runs it on its main thread through a blocking call (the
// core, the display and the port writes stay on that thread); a front end with no event
// loop owns its core on the receive thread and runs the work there and then.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace corvexia {

class PassHandover {
public:
    virtual ~PassHandover() = default;
    // Runs work where the core lives and returns once it has run. False when it did not
    // run because the owner is going away: the receive thread then ends at once.
    virtual bool Run(const std::function<void()>& work) = 0;
    // The receive thread is about to end; called on that thread, after its last pass.
    virtual void ReceiveEnded() {}
};

// The receive thread is the core's owner: no hand-over at all. Whatever else must be done
// on the core's thread (a front end's time-out checks, closing the port when it is asked
// to stop) goes into AfterPass, which runs after each pass's work.
class DirectHandover : public PassHandover {
public:
    bool Run(const std::function<void()>& work) override {
        work();
        AfterPass();
        return true;
    }

    void ReceiveEnded() override {
        std::lock_guard lock(mutex_);
        ++ended_;
        changed_.notify_all();
    }

    // Waits until a receive thread has ended (one that has not been waited for yet).
    bool WaitForReceiveEnd(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [this] { return ended_ > waited_; })) return false;
        ++waited_;
        return true;
    }

protected:
    virtual void AfterPass() {}

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned ended_ = 0;
    unsigned waited_ = 0;
};

}  // namespace corvexia
