// The commands of `vesk`. Each returns the process exit status.
#pragma once

#include "cli/Options.h"

namespace vesk_cli {

// What holds for every command: --quiet and --batch.
void ApplyGeneralOptions(const Options& o);

int RunCrypt(const Options& o);
int RunDecrypt(const Options& o);
int RunGenkey(const Options& o);
int RunListKeys(const Options& o);
int RunImport(const Options& o);
int RunExport(const Options& o);
int RunDeleteKey(const Options& o);
int RunDemo();

// Removes the files a command keeps in its scratch folder, and the folder.
// Async-signal-safe, for the SIGINT/SIGTERM handler.
void RemoveScratchFiles() noexcept;

// 0 for "Ok" and "Good Signature", 1 for "Bad Signature", 2 for anything else.
int ExitStatusFor(int resultCode);

}  // namespace vesk_cli
