// Standard input and output as files for the component's file path, so that
// `vesk` streams any size through pipes in constant memory.
#pragma once

#include <string>
#include <thread>

namespace vesk_cli {

// Standard input as a file name the component can read: a regular file
// where it stands; anything else (a pipe, a terminal) copied first into an
// unlinked owner-only temporary, which goes with this object.
class StdinFile {
public:
    StdinFile() = default;
    ~StdinFile();
    StdinFile(const StdinFile&) = delete;
    StdinFile& operator=(const StdinFile&) = delete;
    bool Open(std::string& error);
    const std::string& Path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

// Standard output as a file name the component can write: a FIFO in a
// private folder, drained into standard output by a thread of its own.
// Whatever writes the FIFO does so only once the operation has succeeded
// (the engine holds the output in an unlinked spool file until then), so
// nothing reaches standard output otherwise.
class StdoutFile {
public:
    StdoutFile() = default;
    ~StdoutFile();
    StdoutFile(const StdoutFile&) = delete;
    StdoutFile& operator=(const StdoutFile&) = delete;
    bool Open(std::string& error);
    const std::string& Path() const { return path_; }
    // Waits for the copy to end (or ends it, when nothing was written);
    // false with `error` set when standard output could not take it all.
    bool Finish(std::string& error);

private:
    void Drain();
    std::string dir_, path_;
    int fifo_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    int error_ = 0;
};

}  // namespace vesk_cli
