// Encrypts and signs a message for a key with TVesk, armoured, then
// decrypts it and checks the signature and the text.
//
//   crypt_decrypt PUBRING SECRING KEY-ID PASSPHRASE
//
// Exit status 0 when the text came back with a good signature.
#include <cstdio>
#include <string>

#include <vesk/Version.h>
#include <vesk/Vesk_Unit.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PUBRING SECRING KEY-ID PASSPHRASE\n", argv[0]);
    return 64;
  }
  const std::string message = "Meet me at noon.";

  TVesk vesk(nullptr);
  vesk.SetPubFileName(argv[1]);
  vesk.SetPrivFileName(argv[2]);
  vesk.SetPubblicKey(argv[3]);
  vesk.SetPrivateKey(argv[3]);
  vesk.SetPassPhrase(argv[4]);
  vesk.SetIOType(ioString);
  vesk.SetVeskFlags({SIGN, ASCII});
  vesk.SetInput(message);
  vesk.Crypt();
  std::printf("Vesk %s: Crypt: %d %s\n", vesk::Version(), vesk.ErrorCode(), vesk.ErrorDesc().c_str());
  if (vesk.ErrorCode() != 0) return 1;
  std::fputs(vesk.Output().c_str(), stdout);

  vesk.SetInput(vesk.Output());
  vesk.SetOutput("");
  vesk.Decrypt();
  std::printf("Decrypt: %d %s\n", vesk.ErrorCode(), vesk.ErrorDesc().c_str());
  if (vesk.ErrorCode() != 1) return 1;  // 1: decrypted, good signature
  if (vesk.Output() != message) {
    std::printf("the decrypted text differs: \"%s\"\n", vesk.Output().c_str());
    return 1;
  }
  std::printf("Text: %s\n", vesk.Output().c_str());
  return 0;
}
