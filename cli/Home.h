// Where the keyrings are when no option names them: the home folder.
#pragma once

#include <string>

#include "Options.h"

namespace vesk_cli {

struct HomeRings {
    std::string dir;  // the home folder
    std::string pub, sec;
    bool pubNamed = false, secNamed = false;  // given by --pubring / --secring
};

// --homedir, else $VESK_HOME, else $XDG_DATA_HOME/vesk, else ~/.local/share/vesk;
// --pubring and --secring override one file each. False (with the reason)
// when no home can be found.
bool ResolveHome(const Options& o, HomeRings& rings, std::string& error);

// Makes the home folder (0700; parents as the umask says) when a keyring
// about to be written lives in it.
bool EnsureHome(const HomeRings& rings, std::string& error);

}  // namespace vesk_cli
