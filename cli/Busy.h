// A busy indicator on standard error while the screen cursor shows the
// hourglass: a spinner line that is erased when the cursor returns.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vesk_cli {

class BusyIndicator {
public:
    // `fd` is where the spinner is drawn; `enabled` is false when that is not
    // a terminal, so pipes and log files never see control characters.
    BusyIndicator(int fd, bool enabled);
    ~BusyIndicator();
    BusyIndicator(const BusyIndicator&) = delete;
    BusyIndicator& operator=(const BusyIndicator&) = delete;

    // Called with every new screen cursor value.
    void OnCursor(int cursor);

private:
    void Start();
    void Stop();
    void Run();
    void Draw(int frame);

    int fd_;
    bool enabled_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool running_ = false;
    std::thread thread_;
};

}  // namespace vesk_cli
