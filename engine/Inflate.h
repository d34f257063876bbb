// Lets librnp read a compressed packet to its end when bytes follow the
// compressed stream inside it, as sq's padding does. Internal to the engine.
#pragma once

namespace pgpengine {

// Routes librnp's zlib inflate calls through ours (once per process; put back
// when the engine is unloaded). False, with librnp left as it was, for a
// librnp other than 0.16 or one whose zlib imports could not be found.
bool ReadCompressedPacketsToTheirEnd();

} // namespace pgpengine
