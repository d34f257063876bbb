#include "cli/Busy.h"

#include <chrono>
#include <cstring>
#include <unistd.h>

namespace vesk_cli {

namespace {
constexpr char kFrames[] = "|/-\\";

void WriteAll(int fd, const char* s, std::size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w <= 0) return;  // a broken terminal is no reason to fail the operation
        s += w;
        n -= static_cast<std::size_t>(w);
    }
}
}  // namespace

BusyIndicator::BusyIndicator(int fd, bool enabled) : fd_(fd), enabled_(enabled) {}

BusyIndicator::~BusyIndicator() { Stop(); }

void BusyIndicator::Draw(int frame) {
    char line[32];
    int n = snprintf(line, sizeof line, "\rvesk: working %c", kFrames[frame % 4]);
    WriteAll(fd_, line, static_cast<std::size_t>(n));
}

void BusyIndicator::Start() {
    std::lock_guard lock(mu_);
    if (running_ || !enabled_) return;
    running_ = true;
    Draw(0);  // at once, so even a short operation shows it was busy
    thread_ = std::thread([this] { Run(); });
}

void BusyIndicator::Stop() {
    {
        std::lock_guard lock(mu_);
        if (!running_) return;
        running_ = false;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    static const char erase[] = "\r\033[K";
    WriteAll(fd_, erase, sizeof erase - 1);
}

void BusyIndicator::Run() {
    std::unique_lock lock(mu_);
    for (int frame = 1; running_; ++frame) {
        if (cv_.wait_for(lock, std::chrono::milliseconds(120), [this] { return !running_; })) break;
        Draw(frame);
    }
}

}  // namespace vesk_cli
