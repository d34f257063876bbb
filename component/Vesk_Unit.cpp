#include "component/Vesk_Unit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "contract/Results.h"
#include "base/FileFault.h"
#include "base/RegularFile.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Screen.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Loader.h"
#include "base/OutputFile.h"
#include "base/Secure.h"

using namespace vesk::win;
using namespace Vesk_Unit;

namespace Vesk_Unit {
HMODULE hDLL = nullptr;
TPgpLibEntry Vesk = nullptr;
TPgpLibFileEntry VeskFile = nullptr;
TPgpLibSignerEntry VeskSigner = nullptr;
TPgpLibDetailEntry VeskDetail = nullptr;
}  // namespace Vesk_Unit
std::int32_t CryptBufferSize = 1024;
std::int32_t DecryptBufferSize = 1024;

namespace {

const char* const kLoadError = "Error loading PGPLIB.DLL";

// Loads made by live instances; hDLL and Vesk are cleared with the last.
int gEngineLoads = 0;
TVesk::TAboutHandler gAboutHandler = nullptr;

static_assert(vesk_results::Describe(VESK_INPUT_STRING_NOT_FOUND) && vesk_results::Describe(VESK_INPUT_FILE_NOT_FOUND) &&
              vesk_results::Describe(VESK_OUTPUT_FILE_MISSING) && vesk_results::Describe(VESK_ENGINE_NOT_LOADED));

// Blank: every character of code 32 or less.
bool IsBlank(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= 32; });
}

bool FileExists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::int64_t InputFileSize(const std::string& name) {
  // Non-blocking: a FIFO must not hang the size check.
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int e = errno;
    throw vcl::EInOutError("I/O error " + std::to_string(e) + ": " + std::strerror(e), e);
  }
  struct stat st;
  int r = ::fstat(fd, &st);
  int e = errno;
  ::close(fd);
  if (r != 0) throw vcl::EInOutError("I/O error " + std::to_string(e) + ": " + std::strerror(e), e);
  return std::int64_t(st.st_size);
}

// What the component can tell of a keyring by itself: the fault that keeps
// it from being opened as a regular file (as the engine opens it), or
// nothing when it opens.
std::string RingLook(const std::string& path, bool secret) {
  struct stat st;
  int error = 0;
  int fd = path.empty() ? -1 : vesk::base::OpenRegularFile(path, st, error);
  if (fd < 0) return vesk::base::RingOpenFault(path, secret, error);
  ::close(fd);
  return std::string();
}

// Sets the default cursor when the operation ends, whichever way.
struct TCursorRestore {
  ~TCursorRestore() { vcl::Screen().SetCursor(vcl::crDefault); }
};

// The zero-filled work buffer of one call. calloc leaves untouched pages
// unmapped, so a generous capacity costs only what the engine writes.
class TWorkBuffer {
public:
  void Allocate(std::int32_t size) {
    Release();
    FData = static_cast<char*>(std::calloc(std::size_t(std::max<std::int32_t>(size, 1)), 1));
    if (!FData) throw std::bad_alloc();
    FSize = size;
  }
  void Release() {
    std::free(FData);
    FData = nullptr;
    FSize = 0;
  }
  ~TWorkBuffer() { Release(); }
  char* Data() const { return FData; }
  std::int32_t Size() const { return FSize; }

private:
  char* FData = nullptr;
  std::int32_t FSize = 0;
};

// Armour delivery: the text up to the first NUL is split at LF; every line
// goes out followed by CR LF (a CR before the LF stays part of the line); a
// last line without LF counts when it is not empty. Lines go straight to the
// sink, never through a list.
template <class Sink>
void DeliverLines(const char* p, std::size_t len, Sink&& sink) {
  const char* end = p + len;
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
    const char* stop = lf ? lf : end;
    sink(p, std::size_t(stop - p));
    sink("\r\n", 2);
    p = lf ? lf + 1 : end;
  }
}

std::size_t TextLength(const char* p, std::size_t len) {
  const void* nul = std::memchr(p, 0, len);
  return nul ? std::size_t(static_cast<const char*>(nul) - p) : len;
}

vcl::TClassInfo MakeVeskClassInfo() {
  vcl::TClassInfo info;
  info.Name = "TVesk";
  info.Parent = &vcl::TComponent::StaticClassInfo();
  info.Factory = [](vcl::TComponent* owner) -> vcl::TComponent* { return new TVesk(owner); };
  auto& p = info.Props;
  p.push_back(vcl::StringProp("PrivateKey", &TVesk::PrivateKey, &TVesk::SetPrivateKey));
  p.push_back(vcl::StringProp("PubblicKey", &TVesk::PubblicKey, &TVesk::SetPubblicKey));
  vcl::TPropInfo pass = vcl::StringProp("PassPhrase", &TVesk::PassPhrase, &TVesk::SetPassPhrase);
  pass.Stored = false;  // a secret never goes into a form file
  pass.Secret = true;
  p.push_back(std::move(pass));
  p.push_back(vcl::StringProp("Input", &TVesk::Input, &TVesk::SetInput));
  p.push_back(vcl::StringProp("Output", &TVesk::Output, &TVesk::SetOutput));
  vcl::TPropInfo io = vcl::EnumProp("IOType", {"ioString", "ioFile"}, &TVesk::IOType, &TVesk::SetIOType);
  io.HasDefault = true;
  io.Default = ioString;
  p.push_back(std::move(io));
  p.push_back(vcl::StringProp("PrivFileName", &TVesk::PrivFileName, &TVesk::SetPrivFileName));
  p.push_back(vcl::StringProp("PubFileName", &TVesk::PubFileName, &TVesk::SetPubFileName));
  vcl::TPropInfo flags;
  flags.Name = "VeskFlags";
  flags.Kind = vcl::TPropKind::Set;
  flags.Names = {"SIGN", "ASCII", "COMPRESS"};
  flags.GetOrd = [](const vcl::TPersistent& o) { return std::int64_t(static_cast<const TVesk&>(o).VeskFlags().Bits); };
  flags.SetOrd = [](vcl::TPersistent& o, std::int64_t v) {
    static_cast<TVesk&>(o).SetVeskFlags(TVeskFlags::FromBits(std::uint8_t(v)));
  };
  p.push_back(std::move(flags));
  p.push_back(vcl::IntegerProp("ErrorCode", &TVesk::ErrorCode, &TVesk::SetErrorCode));
  p.push_back(vcl::StringProp("ErrorDesc", &TVesk::ErrorDesc, &TVesk::SetErrorDesc));
  return info;
}

const bool kRegistered = (vcl::RegisterClass(TVesk::StaticClassInfo()), true);

}  // namespace

std::int32_t VeskBufferSize(std::int64_t n) {
  if (n < 0) n = 0;
  std::int64_t size = (n / 100) * 272 + 1024;
  return std::int32_t(std::min<std::int64_t>(size, INT32_MAX));
}

const vcl::TClassInfo& TVesk::StaticClassInfo() {
  static const vcl::TClassInfo info = MakeVeskClassInfo();
  return info;
}

const vcl::TClassInfo& TVesk::ClassInfo() const {
  (void)kRegistered;
  return StaticClassInfo();
}

TVesk::TVesk(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {
  FIOType = ioString;
  bool failed = false;
  try {
    HMODULE h = LoadLibraryA(PGPLIB_DLL_NAME);
    if (!h) {
      failed = true;
    } else {
      FOwnLoad = h;
      ++gEngineLoads;
      hDLL = h;
      Vesk = reinterpret_cast<TPgpLibEntry>(GetProcAddress(h, PGPLIB_ENTRY_NAME));
      VeskFile = reinterpret_cast<TPgpLibFileEntry>(GetProcAddress(h, PGPLIB_FILE_ENTRY_NAME));
      VeskSigner = reinterpret_cast<TPgpLibSignerEntry>(GetProcAddress(h, PGPLIB_SIGNER_ENTRY_NAME));
      VeskDetail = reinterpret_cast<TPgpLibDetailEntry>(GetProcAddress(h, PGPLIB_DETAIL_ENTRY_NAME));
    }
  } catch (...) {
    failed = true;
  }
  if (failed) {
    try {
      vcl::ShowMessage(kLoadError);
    } catch (...) {
      // Construction always succeeds, engine or not.
    }
  }
}

void TVesk::About() {
  if (gAboutHandler) gAboutHandler(*this);
}

TVesk::~TVesk() {
  vesk::base::WipeCapacity(FPassPhrase);
  if (FOwnLoad) {
    FreeLibrary(FOwnLoad);
    FOwnLoad = nullptr;
    if (--gEngineLoads == 0) {
      hDLL = nullptr;
      Vesk = nullptr;
      VeskFile = nullptr;
      VeskSigner = nullptr;
      VeskDetail = nullptr;
    }
  }
}

void TVesk::SetAboutHandler(TAboutHandler handler) { gAboutHandler = handler; }
TVesk::TAboutHandler TVesk::AboutHandler() { return gAboutHandler; }

std::string TVesk::GetErrDesc(std::int32_t code) {
  const char* d = vesk_results::Describe(code);
  return d ? d : std::string();
}

void TVesk::SetPassPhrase(const std::string& v) {
  if (&v == &FPassPhrase) return;
  vesk::base::WipeCapacity(FPassPhrase);
  FPassPhrase = v;
}

void TVesk::SetErrorCode(std::int32_t) {
  FErrorCode = 0;
  FErrorDetail.clear();
}
void TVesk::SetErrorDesc(const std::string&) { FErrorDesc.clear(); }

void TVesk::Record(std::int32_t code, bool fromEngine) {
  FErrorCode = code;
  FErrorDesc = GetErrDesc(code);
  if (code == pgplib::kPubRingError || code == pgplib::kSecRingError)
    FErrorDetail = RingDetail(code);
  else if (fromEngine && code != pgplib::kOk && code != pgplib::kGoodSignature)
    FErrorDetail = EngineDetail(code);
  else
    FErrorDetail.clear();
}

std::string TVesk::EngineDetail(std::int32_t code) const noexcept {
  if (!VeskDetail) return std::string();
  try {
    // Asked on the thread that made the call: the engine keeps it per thread.
    std::string text(512, '\0');
    std::int32_t n = VeskDetail(code, text.data(), std::int32_t(text.size()));
    if (n >= std::int32_t(text.size())) {
      text.assign(std::size_t(n) + 1, '\0');
      n = VeskDetail(code, text.data(), std::int32_t(text.size()));
    }
    text.resize(strnlen(text.data(), text.size()));
    return n > 0 ? text : std::string();
  } catch (...) {
    return std::string();  // no memory for it: the code stands alone
  }
}

std::string TVesk::RingDetail(std::int32_t code) const noexcept {
  const bool secret = code == pgplib::kSecRingError;
  const std::string& path = secret ? FPrivFileName : FPubFileName;
  std::string told = EngineDetail(code);
  if (!told.empty()) return told;
  try {
    // An engine that cannot tell: what the component sees of the file, else only its name.
    std::string seen = RingLook(path, secret);
    return seen.empty() ? vesk::base::RingNamedFault(path, secret) : seen;
  } catch (...) {
    return std::string();
  }
}

void TVesk::NoteSigner(const TPgpSigner& s) {
  // The engine NUL-terminates; a short read never runs past the fields.
  FSignerFingerprint.assign(s.Fingerprint, strnlen(s.Fingerprint, sizeof s.Fingerprint));
  FSignerUserId.assign(s.UserId, strnlen(s.UserId, sizeof s.UserId));
  FSignatureTime = FSignerFingerprint.empty() ? 0 : s.Time;
}

void TVesk::Crypt() { RunOperation(true); }
void TVesk::Decrypt() { RunOperation(false); }

void TVesk::RunOperation(bool encrypt) {
  TCursorRestore restore;
  TPgpSigner signer{};
  NoteSigner(signer);  // nothing from an earlier call survives
  FErrorDetail.clear();
  std::int32_t& bufferSize = encrypt ? CryptBufferSize : DecryptBufferSize;

  std::int64_t inputSize;
  if (FIOType == ioString) {
    if (IsBlank(FInput)) return Record(VESK_INPUT_STRING_NOT_FOUND);
    inputSize = std::int64_t(FInput.size());
  } else {
    if (IsBlank(FInput) || !FileExists(FInput)) return Record(VESK_INPUT_FILE_NOT_FOUND);
    if (IsBlank(FOutput)) return Record(VESK_OUTPUT_FILE_MISSING);
    inputSize = InputFileSize(FInput);  // an I/O error reaches the caller
  }
  bufferSize = VeskBufferSize(inputSize);

  vcl::Screen().SetCursor(vcl::crHourGlass);

  std::int32_t mode = encrypt ? pgplib::kModeEncrypt : pgplib::kModeDecrypt;
  mode |= FIOType == ioString ? pgplib::kModeAlways | pgplib::kModeMemory : pgplib::kModeAlways;
  if (encrypt && FVeskFlags.Contains(SIGN)) mode |= pgplib::kModeSign;
  if (encrypt && FVeskFlags.Contains(ASCII)) mode |= pgplib::kModeArmor;
  if (FVeskFlags.Contains(COMPRESS)) mode |= pgplib::kModeCompress;

  TPgpLibEntry entry = Vesk;
  if (!hDLL || !entry) return Record(VESK_ENGINE_NOT_LOADED);

  if (FIOType == ioFile && VeskFile) {
    // The engine reads and writes the files itself, in bounded chunks.
    std::int32_t code;
    try {
      code = VeskFile(mode, FInput.c_str(), FOutput.c_str(), FPrivateKey.c_str(), FPubblicKey.c_str(),
                      FPassPhrase.c_str(), FPubFileName.c_str(), FPrivFileName.c_str(), &signer);
    } catch (...) {
      return Record(VESK_ERROR_IN_OUTPUT_FILE);
    }
    Record(code, true);
    if (code == pgplib::kGoodSignature) NoteSigner(signer);
    return;
  }

  // The engine call carries a 32-bit length: a longer text is never cut to fit.
  if (FInput.size() > std::size_t(INT32_MAX)) return Record(pgplib::kBufferTooSmall);
  TWorkBuffer buffer;
  try {
    buffer.Allocate(bufferSize);
  } catch (const std::bad_alloc&) {
    return Record(pgplib::kBufferTooSmall);
  }
  std::int32_t outLen = bufferSize;
  const std::int32_t inputLen = std::int32_t(FInput.size());
  auto call = [&] {
    return entry(mode, FInput.c_str(), inputLen, buffer.Data(), &outLen, FPrivateKey.c_str(), FPubblicKey.c_str(),
                 FPassPhrase.c_str(), 0, FPubFileName.c_str(), FPrivFileName.c_str());
  };

  std::int32_t code;
  try {
    code = call();
    if (code == -13 && outLen > buffer.Size()) {
      // The engine said how much it needs: one more try with that much.
      std::int32_t needed = outLen;
      try {
        buffer.Allocate(needed);
      } catch (const std::bad_alloc&) {
        return Record(code, true);
      }
      outLen = needed;
      code = call();
    }
  } catch (...) {
    // The engine failed without a code; nothing it produced is used.
    return Record(VESK_ERROR_IN_OUTPUT_FILE);
  }
  Record(code, true);
  if (code != 0 && code != 1) return;
  if (code == pgplib::kGoodSignature && VeskSigner) {
    try {
      if (VeskSigner(&signer) == 1) NoteSigner(signer);
    } catch (...) {
      // The signer stays unknown; the code stands.
    }
  }

  const char* data = buffer.Data();
  const std::size_t len = std::size_t(std::clamp<std::int32_t>(outLen, 0, buffer.Size()));
  const bool armoured = encrypt && FVeskFlags.Contains(ASCII);

  try {
    if (FIOType == ioString) {
      std::string result;
      if (armoured) {
        std::size_t text = TextLength(data, len);
        // Room for armour-length lines without a counting pass; shorter
        // lines only make the string grow. Untouched room costs no memory.
        result.reserve(text + text / 16 + 2);
        DeliverLines(data, text, [&](const char* p, std::size_t n) { result.append(p, n); });
      } else if (encrypt) {
        result.assign(data, len);  // binary ciphertext, whole
      } else {
        result.assign(data, TextLength(data, len));
      }
      buffer.Release();
      FOutput.swap(result);
    } else {
      vesk::base::OutputFile file;
      int err = file.Open(FOutput);
      if (armoured)
        DeliverLines(data, TextLength(data, len), [&](const char* p, std::size_t n) {
          if (!err) err = file.Write(p, n);
        });
      else if (!err)
        err = file.Write(data, len);
      if (!err) err = file.Commit();
      if (err) return Record(VESK_ERROR_IN_OUTPUT_FILE);
    }
  } catch (...) {
    Record(VESK_ERROR_IN_OUTPUT_FILE);
  }
}
