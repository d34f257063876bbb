// Lets librnp read a compressed packet to its end when bytes follow the
// compressed stream inside it, as sq's padding does. Internal to the engine.
#pragma once

namespace pgpengine {

// Routes librnp's calls to zlib's inflate through ours (once per process;
// undone when the engine is unloaded). False when librnp's import of
// inflate could not be found, which leaves librnp as it was.
bool ReadCompressedPacketsToTheirEnd();

} // namespace pgpengine
