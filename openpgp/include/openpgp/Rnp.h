// librnp as our code calls it: librnp's own declarations, with each rnp_NAME
// mapped to the forwarder libvesk_openpgp exports for it (vesk_rnp_NAME).
// Include this, never <rnp/rnp.h>: a direct call would not link.
#pragma once

#include "openpgp/librnp/RnpHeaders.h"
#include <vesk_rnp_names.h>
