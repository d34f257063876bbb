// The form-file reader, over the classes the framework, the component and
// the forms register.
#include "component/Vesk_Unit.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Streaming.h"
#include "platform/vcl/SysUtils.h"

#include <cstdint>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        std::unique_ptr<vcl::TComponent> root(vcl::ReadComponentText(text, nullptr));
        // What was read writes out and reads back to the same text.
        std::string once = vcl::WriteComponentText(*root);
        std::unique_ptr<vcl::TComponent> again(vcl::ReadComponentText(once, nullptr));
        if (vcl::WriteComponentText(*again) != once) abort();
    } catch (const vcl::Exception&) {
        // A read error is the answer to a bad form.
    }
    return 0;
}
