/*
 * Composes the text of core errors once, when they are made, and turns CUDA codes into a thrown
 * CUDAException or a log line. The constructors of Exception all go through format_message, which
 * stores the full text behind what() and the bare message that user_message prefers.
 */
#include "Core/util/exception.h"

#include <locale>
#include <sstream>

#include "Core/util/cuda_api.h"
#include "Core/util/logger.h"

namespace vlx {

Exception::Exception(const char* message, const char* file, int line, const char* type_name) {
  format_message(type_name, message ? std::string(message) : std::string(), file, line);
}
Exception::Exception(const std::string& message, const char* file, int line, const char* type_name) {
  format_message(type_name, message, file, line);
}
Exception::Exception(const char* file, int line, const char* type_name) { format_message(type_name, std::string(), file, line); }

// The pointer leads into the exception's own storage, so it must not be used after e is gone.
const char* user_message(const std::exception& e) noexcept {
  if (const auto* core = dynamic_cast<const Exception*>(&e)) return core->message().c_str();
  return e.what();
}

void Exception::format_message(const char* type_name, const std::string& message, const char* file, int line) {
  std::ostringstream os;
  // The classic locale keeps digit grouping out of the line number: 1234 stays "1234" whatever the
  // global locale is.
  os.imbue(std::locale::classic());
  os << (type_name ? type_name : "") << " in " << (file ? file : "") << ":" << line << ": " << message;
  text_ = os.str();
  message_ = message;
}

CUDAException::CUDAException(int code, const char* file, int line)
    : Exception(cuda_error_string(code), file, line, "CUDAException"), code_(code) {}

void log_exception(const Exception& e) { log_message(e.what(), LogLevel::Error); }

void check_cuda_error(int code, const char* file, int line, bool log_only) {
  // The code is not tested here, so a caller must pass only failures: 0 would throw too.
  if (!log_only) throw CUDAException(code, file, line);
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << "CUDAError(" << code << ") in " << (file ? file : "") << "(" << line << "): " << cuda_error_string(code);
  log_message(os.str(), LogLevel::Error);
}

const char* cuda_error_string(int code) { return cuda::error_string(code); }

}  // namespace vlx
