// What leaves the shared library: the API's classes and functions, nothing else.
#pragma once

#define VESK_PGP_API __attribute__((visibility("default")))
