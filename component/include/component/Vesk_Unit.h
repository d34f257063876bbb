// TVesk: the encryption component. Settings go in through its published
// properties; Crypt and Decrypt hand them to the engine library
// ("PGPLIB.DLL", entry "_pgplib") and report the outcome in ErrorCode and
// ErrorDesc (0 and 1 are success). The component raises nothing of its own;
// only an input/output error on the input file reaches the caller, as
// vcl::EInOutError.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "contract/PgpLib.h"
#include "platform/vcl/Classes.h"
#include "platform/win/WinTypes.h"

// Whether Input and Output hold the text itself or file names.
enum TInOutType : std::uint8_t { ioString = 0, ioFile = 1 };

// Options of Crypt: sign, ASCII armour, compress.
enum TVeskFlag : std::uint8_t { SIGN = 0, ASCII = 1, COMPRESS = 2 };

// Set of TVeskFlag in one byte: bit 0 SIGN, bit 1 ASCII, bit 2 COMPRESS.
struct TVeskFlags {
  std::uint8_t Bits = 0;

  // The empty set.
  constexpr TVeskFlags() = default;
  // The set of the flags listed, e.g. {SIGN, ASCII}.
  constexpr TVeskFlags(std::initializer_list<TVeskFlag> flags) {
    for (TVeskFlag f : flags) Bits = std::uint8_t(Bits | (1u << f));
  }
  // The set whose bits are given (bits above 2 dropped).
  static constexpr TVeskFlags FromBits(std::uint8_t bits) {
    TVeskFlags s;
    s.Bits = std::uint8_t(bits & 0x07);
    return s;
  }
  // Whether f is in the set.
  constexpr bool Contains(TVeskFlag f) const { return (Bits >> f) & 1u; }
  // Whether the set is empty.
  constexpr bool Empty() const { return Bits == 0; }
  // Adds f.
  constexpr TVeskFlags& Include(TVeskFlag f) { Bits = std::uint8_t(Bits | (1u << f)); return *this; }
  // Removes f.
  constexpr TVeskFlags& Exclude(TVeskFlag f) { Bits = std::uint8_t(Bits & ~(1u << f)); return *this; }
  friend constexpr bool operator==(TVeskFlags a, TVeskFlags b) { return a.Bits == b.Bits; }
};
static_assert(sizeof(TVeskFlags) == 1);

// Result codes of the component's own (the engine's are 2 down to -13).
// ioString with a blank Input.
constexpr std::int32_t VESK_INPUT_STRING_NOT_FOUND = -90;
// ioFile with a blank Input or no such file.
constexpr std::int32_t VESK_INPUT_FILE_NOT_FOUND = -91;
// ioFile with a blank Output.
constexpr std::int32_t VESK_OUTPUT_FILE_MISSING = -92;
// An operation without a loaded engine or its entry.
constexpr std::int32_t VESK_ENGINE_NOT_LOADED = -93;
// The output could not be written (also an engine failing without a code).
constexpr std::int32_t VESK_ERROR_IN_OUTPUT_FILE = -4;

// The encryption component; see the reference for each property and code.
class TVesk : public vcl::TComponent {
public:
  // Loads the engine library; when it cannot be loaded, shows
  // "Error loading PGPLIB.DLL" once and still builds a usable component.
  explicit TVesk(vcl::TComponent* AOwner);
  // Shows the about box. Virtual so that the component editor reaches an
  // override through a TVesk*. The box itself lives in design/, which this
  // unit does not depend on: it installs a handler with SetAboutHandler;
  // without one, About does nothing.
  virtual void About();
  // Releases the engine load this instance made (if any).
  ~TVesk() override;

  // What About calls; InstallVeskAbout (VeskAbout.h) sets the about box.
  using TAboutHandler = void (*)(TVesk&);
  // Sets the handler About calls (nullptr: About does nothing).
  static void SetAboutHandler(TAboutHandler handler);
  // The handler About calls, nullptr when none.
  static TAboutHandler AboutHandler();

  // Encrypts Input (sign, armour, compress by VeskFlags) into Output.
  void Crypt();
  // Decrypts Input into Output; a signature is reported as code 1 or 2.
  void Decrypt();

  // Fixed English description of a result code; empty for unknown codes.
  static std::string GetErrDesc(std::int32_t code);

  // Published properties, in published order.
  // Signing key (Crypt with SIGN); for Decrypt, the only secret key allowed when set.
  const std::string& PrivateKey() const { return FPrivateKey; }
  void SetPrivateKey(const std::string& v) { FPrivateKey = v; }
  // Recipients, separated by ";" (Crypt); for Decrypt, the required signer when set.
  const std::string& PubblicKey() const { return FPubblicKey; }
  void SetPubblicKey(const std::string& v) { FPubblicKey = v; }
  // Never written to form files; the old value is wiped when replaced.
  // Unlocks the secret key or a pass-phrase-only message.
  const std::string& PassPhrase() const { return FPassPhrase; }
  void SetPassPhrase(const std::string& v);
  // The text to process (ioString) or the input file name (ioFile).
  const std::string& Input() const { return FInput; }
  void SetInput(const std::string& v) { FInput = v; }
  // The result (ioString) or the output file name (ioFile), written atomically.
  const std::string& Output() const { return FOutput; }
  void SetOutput(const std::string& v) { FOutput = v; }
  // ioString (default) or ioFile.
  TInOutType IOType() const { return FIOType; }
  void SetIOType(TInOutType v) { FIOType = v; }
  // Secret keyring: exported keys, binary or armoured.
  const std::string& PrivFileName() const { return FPrivFileName; }
  void SetPrivFileName(const std::string& v) { FPrivFileName = v; }
  // Public keyring: exported keys, binary or armoured, or a keybox.
  const std::string& PubFileName() const { return FPubFileName; }
  void SetPubFileName(const std::string& v) { FPubFileName = v; }
  // Crypt options: SIGN, ASCII (armour with CR LF lines), COMPRESS.
  TVeskFlags VeskFlags() const { return FVeskFlags; }
  void SetVeskFlags(TVeskFlags v) { FVeskFlags = v; }
  // Result code of the last operation (0 and 1 are success).
  std::int32_t ErrorCode() const { return FErrorCode; }
  // Whatever is assigned, ErrorCode becomes 0 (and ErrorDetail empty): only
  // operations set it.
  void SetErrorCode(std::int32_t value);
  // Description of ErrorCode.
  const std::string& ErrorDesc() const { return FErrorDesc; }
  // Whatever is assigned, ErrorDesc becomes empty.
  void SetErrorDesc(const std::string& value);

  // Who made the good signature the last Decrypt reported (code 1): the
  // primary key's fingerprint, its primary user ID and the signature's time
  // (seconds since 1970-01-01 UTC). Read-only and not published, so form
  // files do not carry them; empty (0) after any other code, and with an
  // engine that cannot tell.
  const std::string& SignerFingerprint() const { return FSignerFingerprint; }
  const std::string& SignerUserId() const { return FSignerUserId; }
  std::int64_t SignatureTime() const { return FSignatureTime; }

  // Why the last operation failed, as the vesk command says it: after -1
  // or -2 the keyring file and the cause ("cannot read secret keyring
  // '/x/secring.gpg': No such file or directory"); after another code the
  // engine gave, the cause it names, such as the recipient or signer that
  // no key matches, that matches several keys (listed), or whose key is
  // revoked, has expired or has no encryption or signing (sub)key. Empty
  // after 0 and 1, after the component's own codes, and where the engine
  // cannot tell. Read-only and not published (form files do not carry it);
  // emptied when each operation starts.
  const std::string& ErrorDetail() const { return FErrorDetail; }

  // Class name, parent, factory and published properties.
  static const vcl::TClassInfo& StaticClassInfo();
  // StaticClassInfo of the object's class.
  const vcl::TClassInfo& ClassInfo() const override;

private:
  // Sets the code, its description and ErrorDetail; fromEngine: the code
  // came from this call of the engine, which may say why.
  void Record(std::int32_t code, bool fromEngine = false);
  // What the engine says of the code its last call on this thread ended with.
  std::string EngineDetail(std::int32_t code) const noexcept;
  void NoteSigner(const TPgpSigner& s);
  // ErrorDetail for a keyring code: the engine's word, else the component's own look at the file.
  std::string RingDetail(std::int32_t code) const noexcept;
  // The operation frame shared by Crypt and Decrypt.
  void RunOperation(bool encrypt);

  // One field per property, in declaration order.
  std::string FPrivateKey;
  std::string FPubblicKey;
  std::string FPassPhrase;
  std::string FInput;
  std::string FOutput;
  TInOutType FIOType = ioString;
  std::string FPubFileName;
  std::string FPrivFileName;
  TVeskFlags FVeskFlags;
  std::int32_t FErrorCode = 0;
  std::string FErrorDesc;

  std::string FSignerFingerprint;
  std::string FSignerUserId;
  std::int64_t FSignatureTime = 0;
  std::string FErrorDetail;

  // The engine load made by this instance's construction, 0 if it failed.
  vesk::win::HMODULE FOwnLoad = nullptr;
};

// Unit-level state shared by all instances (one thread only): the engine
// module and its entry (0/nullptr while no instance holds a load), in the
// unit's namespace so that users' own names stay free; and one buffer size
// per operation, set by every call from (n div 100) * 272 + 1024.
namespace Vesk_Unit {
// Module handle of the loaded engine; 0 when not loaded.
extern vesk::win::HMODULE hDLL;
// Address of the engine's entry; nullptr until looked up.
extern TPgpLibEntry Vesk;
// The engine's optional entries, looked up with Vesk (nullptr where it has
// none): ioFile operations go through the file entry when there is one.
extern TPgpLibFileEntry VeskFile;
extern TPgpLibSignerEntry VeskSigner;
// The keyring fault query, behind ErrorDetail.
extern TPgpLibDetailEntry VeskDetail;
}  // namespace Vesk_Unit
// Work buffer size of the last Crypt.
extern std::int32_t CryptBufferSize;
// Work buffer size of the last Decrypt.
extern std::int32_t DecryptBufferSize;

// The buffer size rule for an input of n bytes (clamped to the 32-bit range).
std::int32_t VeskBufferSize(std::int64_t n);
