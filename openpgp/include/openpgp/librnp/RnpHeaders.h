// librnp's interface as it was built into our library, without the functions
// it marks as deprecated.
#pragma once

#ifndef RNP_NO_DEPRECATED
#define RNP_NO_DEPRECATED
#endif
#include <rnp/rnp.h>
#include <rnp/rnp_err.h>
