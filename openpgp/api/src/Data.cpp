/*
 * Turns the caller's files, memory, C++ streams and callbacks into the core's Source and Sink
 * objects. Each factory fills an Impl on the heap and wraps it in the move-only handle; a file
 * that cannot be opened leaves its Error there, since a factory returns no Error itself. Small
 * adapters carry stream and callback calls and turn exceptions into failure values. On the output
 * side, Finish settles a file or a memory buffer once the outcome is known.
 */
#include "Internal.h"

#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>

namespace vesk::pgp {

Reader::~Reader() = default;
Writer::~Writer() = default;

namespace {

// The caller's reader or stream, as the core reads one: nothing thrown
// leaves it, since it is called from inside the engine.
class ReaderBridge final : public core::Source::Reader {
public:
    explicit ReaderBridge(pgp::Reader& r) : r_(r) {}
    long Read(void* p, std::size_t n) noexcept override
    {
        try {
            return r_.Read(p, n);
        } catch (...) {
            // Read is noexcept, so an exception that got past this handler would end the process
            // through std::terminate.
            return -1;
        }
    }

private:
    pgp::Reader& r_;
};

class IstreamReader final : public core::Source::Reader {
public:
    explicit IstreamReader(std::istream& in) : in_(in) {}
    long Read(void* p, std::size_t n) noexcept override
    {
        try {
            in_.read(static_cast<char*>(p), static_cast<std::streamsize>(n));
            // Only bad() is a failure. A short read at the end sets eofbit and failbit, yet
            // gcount() still holds what arrived: asked for 4096 with 100 bytes left, this returns
            // 100, and the next call 0.
            if (in_.bad()) return -1;
            return static_cast<long>(in_.gcount());
        } catch (...) {
            return -1;
        }
    }

private:
    std::istream& in_;
};

class WriterBridge final : public core::Sink::Writer {
public:
    explicit WriterBridge(pgp::Writer& w) : w_(w) {}
    bool Write(const void* p, std::size_t n) noexcept override
    {
        try {
            return w_.Write(p, n);
        } catch (...) {
            return false;
        }
    }

private:
    pgp::Writer& w_;
};

class OstreamWriter final : public core::Sink::Writer {
public:
    explicit OstreamWriter(std::ostream& out) : out_(out) {}
    bool Write(const void* p, std::size_t n) noexcept override
    {
        try {
            out_.write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
            return out_.good();
        } catch (...) {
            return false;
        }
    }

private:
    std::ostream& out_;
};

} // namespace

// The special members are defined here and not in the header because unique_ptr needs the complete
// Impl to delete it.
Input::Input(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Input::Input(Input&&) noexcept = default;
Input& Input::operator=(Input&&) noexcept = default;
Input::~Input() = default;
const std::string& Input::Name() const { return impl_->name; }

Input Input::File(const std::string& path)
{
    auto impl = std::make_unique<Impl>();
    impl->name = path;
    impl->error = FromStatus(core::Source::FromFile(path, impl->source));
    return Input(std::move(impl));
}

Input Input::Memory(std::string bytes, std::string name)
{
    auto impl = std::make_unique<Impl>();
    impl->name = name;
    impl->source = core::Source::FromMemory(std::move(bytes), std::move(name));
    return Input(std::move(impl));
}

Input Input::View(std::string_view bytes, std::string name)
{
    auto impl = std::make_unique<Impl>();
    impl->name = name;
    impl->source = core::Source::FromView(bytes, std::move(name));
    return Input(std::move(impl));
}

Input Input::Stream(std::istream& in, std::string name)
{
    auto impl = std::make_unique<Impl>();
    impl->name = name;
    // The adapter lives in the Impl because the source gets it by reference; its heap address
    // stays the same when the Input is moved.
    impl->reader = std::make_unique<IstreamReader>(in);
    impl->source = core::Source::FromReader(*impl->reader, std::move(name));
    return Input(std::move(impl));
}

Input Input::FromReader(Reader& reader, std::string name)
{
    auto impl = std::make_unique<Impl>();
    impl->name = name;
    impl->reader = std::make_unique<ReaderBridge>(reader);
    impl->source = core::Source::FromReader(*impl->reader, std::move(name));
    return Input(std::move(impl));
}

Output::Output(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Output::Output(Output&&) noexcept = default;
Output& Output::operator=(Output&&) noexcept = default;
Output::~Output() = default;

Output Output::File(const std::string& path)
{
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->file = std::make_unique<vesk::base::OutputFile>();
    if (int e = impl->file->Open(path); e != 0)
        impl->error = Error(Code::Io, path + ": " + std::strerror(e));
    else
        impl->sink = core::Sink::ToOutputFile(*impl->file);
    return Output(std::move(impl));
}

Output Output::Memory(std::string& out)
{
    auto impl = std::make_unique<Impl>();
    impl->memory = &out;
    impl->start = out.size();
    impl->sink = core::Sink::ToMemory(out);
    return Output(std::move(impl));
}

Output Output::Stream(std::ostream& out)
{
    auto impl = std::make_unique<Impl>();
    impl->writer = std::make_unique<OstreamWriter>(out);
    impl->sink = core::Sink::ToWriter(*impl->writer);
    return Output(std::move(impl));
}

Output Output::ToWriter(Writer& writer)
{
    auto impl = std::make_unique<Impl>();
    impl->writer = std::make_unique<WriterBridge>(writer);
    impl->sink = core::Sink::ToWriter(*impl->writer);
    return Output(std::move(impl));
}

Error Output::Impl::Finish(Error outcome)
{
    if (file) {
        if (outcome.ok()) {
            // A failed commit turns a success into Io, so the caller must go by the returned
            // Error, not the one passed in.
            if (int e = file->Commit(); e != 0) outcome = Error(Code::Io, path + ": " + std::strerror(e));
        } else {
            file->Discard();
        }
    }
    if (memory) {
        // With 10 bytes at the start and 50 now, a failure zeroes bytes 10 to 49 and cuts the
        // string back to 10. The clearing comes first because resize() only shortens the string
        // and does not clear the buffer behind it.
        if (!outcome.ok() && memory->size() > start) {
            // It may be plaintext whose integrity failed.
            std::memset(memory->data() + start, 0, memory->size() - start);
            memory->resize(start);
        }
        // Moves the mark past what is kept, so a later failing operation on the same Output takes
        // back only its own bytes.
        start = memory->size();
    }
    return outcome;
}

} // namespace vesk::pgp
