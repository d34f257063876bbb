// Marks the frames librnp (or one of our threads) calls into: nothing may be
// thrown out of them. Tests make allocations fail inside them alone, since
// librnp's own frames do not all survive a failed allocation.
#pragma once

namespace vesk::openpgp {

class CallbackScope {
public:
    CallbackScope() noexcept { ++Depth(); }
    ~CallbackScope() { --Depth(); }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
    static bool Inside() noexcept { return Depth() > 0; }

    // Around a call back into librnp from inside a callback.
    class Suspend {
    public:
        Suspend() noexcept : saved_(Depth()) { Depth() = 0; }
        ~Suspend() { Depth() = saved_; }
        Suspend(const Suspend&) = delete;
        Suspend& operator=(const Suspend&) = delete;

    private:
        int saved_;
    };

private:
    static int& Depth() noexcept
    {
        thread_local int depth = 0;
        return depth;
    }
};

} // namespace vesk::openpgp
