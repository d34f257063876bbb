// Form files in the framework's text format:
//
//   object Vesk1: TVesk
//     PrivateKey = 'it''s'#13#10
//     IOType = ioFile
//     VeskFlags = [SIGN, ASCII]
//     ErrorCode = 0
//     object Child1: TChild
//     end
//   end
//
// Nested objects are the components owned by the enclosing object. The
// writer saves stored properties that differ from their default, in
// published order. The reader creates components through the class registry,
// marks them loading while it assigns each property through its writer, then
// calls Loaded on every component it read. Malformed text, unknown classes and
// unknown properties raise EReadError (EClassNotFound) with the line number;
// no component created before the error is left behind.
#pragma once

#include <string>
#include <string_view>

namespace vcl {

class TComponent;

std::string WriteComponentText(const TComponent& root);
// Writes beside the file and renames over it, so a failure leaves the old file.
void WriteComponentFile(const TComponent& root, const std::string& fileName);

// Creates the root component named by the text. With an owner, the owner
// owns it; without, the caller does.
TComponent* ReadComponentText(std::string_view text, TComponent* owner);
TComponent* ReadComponentFile(const std::string& fileName, TComponent* owner);

// Reads the text into an existing root (its class must be the text's class
// or descend from it); nested objects are created and owned by it.
void ReadComponentInto(TComponent& root, std::string_view text);

}  // namespace vcl
