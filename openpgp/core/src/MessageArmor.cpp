#include "MessageArmor.h"

#include "openpgp/Sniff.h"

#include <algorithm>
#include <new>
#include <string_view>

namespace vesk::openpgp {

ArmoredOutput::ArmoredOutput(Sink& sink) : sink_(sink), writer_(Emit, this), pipe_(writer_)
{
    rnp_output_t out = nullptr;
    if (rnp_output_to_callback(&out, Write, nullptr, this) != RNP_SUCCESS) throw std::bad_alloc();
    output_.reset(out);
}

ArmoredOutput::~ArmoredOutput()
{
    if (!done_) pipe_.Stop();
}

void ArmoredOutput::Emit(void* ctx, const char* p, size_t n)
{
    auto* self = static_cast<ArmoredOutput*>(ctx);
    if (!self->failed_ && !self->sink_.Write(p, n)) self->failed_ = true;
}

bool ArmoredOutput::Write(void* ctx, const void* buf, size_t len) noexcept
{
    try {
        static_cast<ArmoredOutput*>(ctx)->pipe_.Write(static_cast<const unsigned char*>(buf), len);
        return true;
    } catch (...) {
        return false;
    }
}

Status ArmoredOutput::Finish()
{
    output_.reset();
    done_ = true;
    // The thread has written everything once Finish returns: failed_ is ours again.
    if (!pipe_.Finish()) return {Code::Internal, "out of memory while armouring"};
    return failed_ ? Status(Code::Io, "writing the message") : Status();
}

void ArmoredOutput::Stop()
{
    output_.reset();
    if (!done_) pipe_.Stop();
    done_ = true;
}

bool Skip(Source& src, std::size_t n)
{
    char buf[1024];
    while (n > 0) {
        long r = src.Read(buf, std::min(n, sizeof buf));
        if (r <= 0) return false;
        n -= std::size_t(r);
    }
    return true;
}

MessageInput::MessageInput(Source& src) : src_(src)
{
    std::string_view head;
    // Text before the armour (a mail's lines, a note) is skipped by the
    // reader, which starts at the header line.
    const InputKind kind = src.Peek(kSniffBytes, head).ok() ? KindOf(head) : InputKind::Other;
    if (kind != InputKind::Armored) {
        // librnp reads a clear-signed text only from its header line on.
        if (kind == InputKind::ClearSigned) Skip(src, MessageStart(head)); // peeked: it is there
        rnp_input_t in = nullptr;
        if (rnp_input_from_callback(&in, ReadPlain, nullptr, this) != RNP_SUCCESS) throw std::bad_alloc();
        input_.reset(in);
        return;
    }
    cookie_io_functions_t io{ReadCookie, nullptr, nullptr, nullptr};
    file_.reset(fopencookie(this, "r", io));
    if (!file_) throw std::bad_alloc();
    reader_ = std::make_unique<ArmorReader>(file_.get());
    ahead_ = std::make_unique<ArmorReadAhead>(*reader_);
    rnp_input_t in = nullptr;
    if (rnp_input_from_callback(&in, ReadAhead, nullptr, this) != RNP_SUCCESS) throw std::bad_alloc();
    input_.reset(in);
}

MessageInput::~MessageInput()
{
    input_.reset();
    if (ahead_) ahead_->Stop();
}

ssize_t MessageInput::ReadCookie(void* ctx, char* buf, size_t n)
{
    auto* self = static_cast<MessageInput*>(ctx);
    long r = self->src_.Read(buf, n);
    if (r > 0) self->text_.Feed(reinterpret_cast<unsigned char*>(buf), std::size_t(r));
    return r;
}

bool MessageInput::ReadAhead(void* ctx, void* buf, size_t len, size_t* got) noexcept
{
    auto* self = static_cast<MessageInput*>(ctx);
    try {
        if (!self->ahead_->Read(static_cast<unsigned char*>(buf), len, got)) return false;
        if (*got == 0 && len > 0) self->ended_ = true;
        self->packets_.Feed(static_cast<unsigned char*>(buf), *got);
        return true;
    } catch (...) {
        *got = 0;
        return false;
    }
}

bool MessageInput::ReadPlain(void* ctx, void* buf, size_t len, size_t* got) noexcept
{
    auto* self = static_cast<MessageInput*>(ctx);
    long r = self->src_.Read(buf, len);
    if (r < 0) return false;
    *got = size_t(r);
    if (*got == 0 && len > 0) self->ended_ = true;
    self->packets_.Feed(static_cast<unsigned char*>(buf), *got);
    return true;
}

bool MessageInput::Sound()
{
    if (!reader_) return true;
    ahead_->Stop();
    return reader_->Finish();
}

ArmorFault MessageInput::Fault() const { return reader_ ? reader_->Fault() : ArmorFault::None; }

} // namespace vesk::openpgp
