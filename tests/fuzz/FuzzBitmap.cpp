// The BMP reader.
#include "platform/vcl/Graphics.h"

#include <cstdint>
#include <cstdlib>

// Loads the input as a bitmap: EInvalidGraphic is an accepted answer, but a loaded picture must
// hold exactly width times height pixels.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    vcl::TBitmap bmp;
    try {
        bmp.LoadFromMemory(data, size);
    } catch (const vcl::EInvalidGraphic&) {
        return 0;
    }
    if (bmp.Pixels().size() != size_t(bmp.Width()) * size_t(bmp.Height())) abort();
    return 0;
}
