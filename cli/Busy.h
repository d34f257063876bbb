// A busy indicator on standard error while an operation runs: a spinner
// line, erased before any other line is written. Where the input's size is
// known, an operation that runs a while also shows how much of it is done,
// how fast and how long the rest will take.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace vesk_cli {

class BusyIndicator {
public:
    // How far the operation has got: the offset of the descriptor it reads,
    // from `start` to `size` (fd -1: not known).
    struct Progress {
        int fd = -1;
        std::int64_t start = 0, size = 0;
    };

    // `fd` is where the spinner is drawn, from Start to Stop or the end.
    explicit BusyIndicator(int fd);
    ~BusyIndicator();
    BusyIndicator(const BusyIndicator&) = delete;
    BusyIndicator& operator=(const BusyIndicator&) = delete;

    // `enabled` is false when the spinner's descriptor is not a terminal, so
    // pipes and log files never see control characters.
    void Start(bool enabled, Progress progress);
    void Stop();

    // The line for a frame: "vesk: working |", and after `elapsed` of a
    // second or more with `total` known, "... 12.0 MiB of 40.0 MiB, 6.0 MiB/s, 5 s left".
    static std::string Line(int frame, std::chrono::milliseconds elapsed, std::int64_t done, std::int64_t total);

private:
    void Run();
    void Draw(int frame);

    int fd_;
    Progress progress_;
    std::chrono::steady_clock::time_point began_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool running_ = false;
    std::thread thread_;
};

}  // namespace vesk_cli
