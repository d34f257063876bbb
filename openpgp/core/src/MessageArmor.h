// Messages armoured and dearmoured at memory speed, on a thread of their
// own, with the engine's armour ("PGP MESSAGE" only): librnp's own is slower
// than the encryption and takes a wrong checksum for a warning. Other
// armour (keys, signatures, cleartext) is librnp's.
#pragma once

#include "openpgp/raw/Rnp.h"

#include "openpgp/ArmorCodec.h"
#include "openpgp/raw/Packets.h"

#include <cstdio>
#include <memory>

namespace vesk::openpgp {

// Reads and drops the first `n` bytes of `src` (text before a message's
// armour); false when they cannot be read.
bool Skip(Source& src, std::size_t n);

// What librnp writes, armoured into a sink.
class ArmoredOutput {
public:
    explicit ArmoredOutput(Sink& sink);
    ~ArmoredOutput();
    rnp_output_t get() { return output_.get(); }
    // Ends the armour after librnp succeeded; Io when a write failed.
    Status Finish();
    // Leaves the armour unfinished (the operation failed).
    void Stop();

private:
    static void Emit(void* ctx, const char* p, size_t n);
    static bool Write(void* ctx, const void* buf, size_t len) noexcept;
    Sink& sink_;
    bool failed_ = false;
    ArmorWriter writer_;
    ArmorPipe pipe_;
    rnp::Output output_;
    bool done_ = false;
};

// A message for librnp to read: dearmoured here when it is an armoured
// "PGP MESSAGE" (perhaps after other text), else as it comes; a
// clear-signed text is handed over from its header line.
class MessageInput {
public:
    explicit MessageInput(Source& src);
    ~MessageInput();
    rnp_input_t get() { return input_.get(); }
    // After librnp read it: false when the armour was damaged (a wrong
    // checksum, no end line, text after it).
    bool Sound();
    // After Sound: whether what librnp read held data outside one message
    // (packets after it, or another armour or cleartext block).
    bool Extra() const { return packets_.Extra() || text_.Extra(); }
    // Why it was not sound.
    ArmorFault Fault() const;
    // Whether librnp read to the end of the message's data and found it
    // stopping inside a packet: the message was cut short.
    bool CutShort() const { return ended_ && packets_.InsidePacket(); }

private:
    static ssize_t ReadCookie(void* self, char* buf, size_t n);
    static bool ReadAhead(void* ctx, void* buf, size_t len, size_t* got) noexcept;
    static bool ReadPlain(void* ctx, void* buf, size_t len, size_t* got) noexcept;
    Source& src_;
    packets::StructureWatch packets_; // what librnp reads (dearmoured)
    packets::StructureWatch text_;    // the armour as it comes (the reader's thread)
    std::unique_ptr<FILE, int (*)(FILE*)> file_{nullptr, std::fclose};
    std::unique_ptr<ArmorReader> reader_;
    std::unique_ptr<ArmorReadAhead> ahead_; // goes before what its thread reads
    rnp::Input input_;
    bool ended_ = false; // a read found no more data
};

} // namespace vesk::openpgp
