#pragma once
#include <exception>
#include <string>

// The file name that the errors raised in a source file carry. A unit whose
// error texts name it defines VLX_SOURCE_UNIT (for example
// "Core/math/cuda_field") before its first include; every other file carries
// its own path, which the build maps to the path below the repository
// (-ffile-prefix-map), so that no text names a folder of the build machine.
#if defined(VLX_SOURCE_UNIT)
#define VLX_SOURCE_FILE VLX_SOURCE_UNIT
#else
#define VLX_SOURCE_FILE __FILE__
#endif

namespace vlx {

// Base of every core error. The text is composed once when the exception is
// made: "<type> in <file>:<line>: <message>".
class Exception : public std::exception {
 public:
  Exception(const char* message, const char* file, int line, const char* type_name);
  Exception(const std::string& message, const char* file, int line, const char* type_name);
  Exception(const char* file, int line, const char* type_name);
  ~Exception() override = default;
  const char* what() const noexcept override { return text_.c_str(); }
  // The message alone, without the type and the source location: the part
  // of the text that a user is shown.
  const std::string& message() const noexcept { return message_; }

 protected:
  void format_message(const char* type_name, const std::string& message, const char* file, int line);

 private:
  std::string text_;
  std::string message_;
};

class IOException : public Exception {
 public:
  IOException(const std::string& message, const char* file, int line) : Exception(message, file, line, "IOException") {}
};

// A CUDA runtime error; the message is the runtime's text for the code.
class CUDAException : public Exception {
 public:
  CUDAException(int code, const char* file, int line);
  int code() const { return code_; }

 private:
  int code_;
};

// No launch shape fits a kernel (CUDA error 719).
class LaunchConfigException : public CUDAException {
 public:
  LaunchConfigException(const char* file, int line) : CUDAException(719, file, line) {}
};

class FieldDimensionMismatchException : public Exception {
 public:
  FieldDimensionMismatchException(const char* file, int line) : Exception(file, line, "FieldDimensionMismatchException") {}
};

// How a progress callback stops the solver and the frame step.
class AbortException : public Exception {
 public:
  AbortException(const char* file, int line) : Exception(file, line, "AbortException") {}
};

// What a user is shown of an error: the message of a core error, the
// text of any other.
const char* user_message(const std::exception& e) noexcept;

// Writes what() at log level 3.
void log_exception(const Exception& e);

// Called after a CUDA runtime call returned a non-zero code: raises
// CUDAException, or with log_only only logs "CUDAError(<code>) in <file>(<line>): <text>".
void check_cuda_error(int code, const char* file, int line, bool log_only);

// The CUDA runtime's text for an error code (from the runtime when the build
// has one, else from the emulated device's table).
const char* cuda_error_string(int code);

}  // namespace vlx
