// Where operations read from and write to: files, memory, C++ streams, or
// the caller's own reader and writer. Both are move-only and used by one
// operation at a time.
#pragma once

#include "vesk/openpgp/Error.h"
#include "vesk/openpgp/Export.h"

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::pgp {

// The caller's byte source. Called from inside the OpenPGP engine: it must
// not throw (what it throws is caught and read as a failure).
class VESK_PGP_API Reader {
public:
    virtual ~Reader();
    // Up to `n` bytes; 0 at the end, -1 on a failure.
    virtual long Read(void* p, std::size_t n) = 0;
};

// The caller's byte destination: all of it, or false.
class VESK_PGP_API Writer {
public:
    virtual ~Writer();
    virtual bool Write(const void* p, std::size_t n) = 0;
};

class VESK_PGP_API Input {
public:
    // A regular file. An absent one makes the operation fail with MissingInput.
    static Input File(const std::string& path);
    static Input Memory(std::string bytes, std::string name = "memory");
    // Bytes the caller keeps unchanged until the operation returns; not copied.
    static Input View(std::string_view bytes, std::string name = "memory");
    // Read as it comes; the stream must outlive the operation.
    static Input Stream(std::istream& in, std::string name = "stream");
    static Input FromReader(Reader& reader, std::string name = "reader");

    Input(Input&&) noexcept;
    Input& operator=(Input&&) noexcept;
    ~Input();
    const std::string& Name() const;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    explicit Input(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// What an operation produced reaches a file only when it succeeded (the
// file is replaced then, and left as it was otherwise), and memory loses
// what was appended when it failed. Streams and writers get the bytes as
// they come: on a failure their content is to be discarded.
class VESK_PGP_API Output {
public:
    static Output File(const std::string& path);
    // Appends to `out`, which must outlive the operation.
    static Output Memory(std::string& out);
    static Output Stream(std::ostream& out);
    static Output ToWriter(Writer& writer);

    Output(Output&&) noexcept;
    Output& operator=(Output&&) noexcept;
    ~Output();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    explicit Output(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace vesk::pgp
