// The commands of `vesk`, each in a file of its own. Each returns the
// process exit status (cli/Exit.h).
#pragma once

#include "Options.h"

namespace vesk_cli {

int RunCrypt(const Options& o);
int RunDecrypt(const Options& o);
int RunSign(const Options& o);
int RunVerify(const Options& o);
int RunGenkey(const Options& o);
int RunRevoke(const Options& o);
int RunPasswd(const Options& o);
int RunListKeys(const Options& o);
int RunImport(const Options& o);
int RunExport(const Options& o);
int RunDeleteKey(const Options& o);
int RunDemo();

}  // namespace vesk_cli
