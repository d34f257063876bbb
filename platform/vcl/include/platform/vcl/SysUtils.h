// Exceptions of the framework layer. Components report through their own
// result codes; these are for the framework itself (files, streaming,
// component names) and reach the caller as real exception classes.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vcl {

class Exception : public std::runtime_error {
public:
  explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
  std::string Message() const { return what(); }
};

// An input/output error on a file; ErrorCode is the OS error number (errno).
class EInOutError : public Exception {
public:
  EInOutError(const std::string& msg, int errorCode) : Exception(msg), ErrorCode(errorCode) {}
  int ErrorCode;
};

// File stream failures: creating, opening, writing.
class EStreamError : public Exception {
public:
  using Exception::Exception;
};
class EFCreateError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
public:
  using EStreamError::EStreamError;
};

// Form-file reading and writing. Line is the 1-based line of the form text
// where reading stopped (0 when not tied to a line).
class EFilerError : public EStreamError {
public:
  using EStreamError::EStreamError;
};
class EReadError : public EFilerError {
public:
  EReadError(const std::string& msg, int line)
      : EFilerError(line > 0 ? msg + " (line " + std::to_string(line) + ")" : msg), Line(line) {}
  int Line;
};
class EClassNotFound : public EReadError {
public:
  using EReadError::EReadError;
};

// Invalid or duplicate component names, bad property values.
class EComponentError : public Exception {
public:
  using Exception::Exception;
};
class EPropertyError : public Exception {
public:
  using Exception::Exception;
};

// Replaces a file whole through the OS layer's output writer, or leaves it
// as it was: EFCreateError when it cannot be opened, EWriteError when the
// write fails.
void WriteFileWhole(const std::string& fileName, std::string_view data);

}  // namespace vcl
