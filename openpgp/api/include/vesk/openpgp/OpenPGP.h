// The Vesk OpenPGP API: keys, a key store and the operations over it.
// docs/openpgp.md is the tutorial and the reference.
#pragma once

#include "vesk/openpgp/Data.h"
#include "vesk/openpgp/Error.h"
#include "vesk/openpgp/Key.h"
#include "vesk/openpgp/KeyStore.h"
#include "vesk/openpgp/Operations.h"
