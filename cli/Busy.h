// A busy indicator on standard error while an operation runs: a spinner
// line, erased before any other line is written.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vesk_cli {

class BusyIndicator {
public:
    // `fd` is where the spinner is drawn (from Start to Stop or the end); `enabled` is false when that is not
    // a terminal, so pipes and log files never see control characters.
    BusyIndicator(int fd, bool enabled);
    ~BusyIndicator();
    BusyIndicator(const BusyIndicator&) = delete;
    BusyIndicator& operator=(const BusyIndicator&) = delete;

    void Start();
    void Stop();

private:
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
