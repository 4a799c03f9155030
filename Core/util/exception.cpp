#include "Core/util/exception.h"

#include <locale>
#include <sstream>

#include "Core/util/logger.h"

#if defined(VLX_HAVE_CUDA)
#include <cuda_runtime_api.h>
#else
#include "Platform/cuda_emu/cuda_emu_errors.h"
#endif

namespace vlx {

Exception::Exception(const char* message, const char* file, int line, const char* type_name) {
  format_message(type_name, message ? std::string(message) : std::string(), file, line);
}
Exception::Exception(const std::string& message, const char* file, int line, const char* type_name) {
  format_message(type_name, message, file, line);
}
Exception::Exception(const char* file, int line, const char* type_name) { format_message(type_name, std::string(), file, line); }

void Exception::format_message(const char* type_name, const std::string& message, const char* file, int line) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << (type_name ? type_name : "") << " in " << (file ? file : "") << ":" << line << ": " << message;
  text_ = os.str();
}

CUDAException::CUDAException(int code, const char* file, int line)
    : Exception(cuda_error_string(code), file, line, "CUDAException"), code_(code) {}

void log_exception(const Exception& e) { log_message(e.what(), 3); }

void check_cuda_error(int code, const char* file, int line, bool log_only) {
  if (!log_only) throw CUDAException(code, file, line);
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << "CUDAError(" << code << ") in " << (file ? file : "") << "(" << line << "): " << cuda_error_string(code);
  log_message(os.str(), 3);
}

const char* cuda_error_string(int code) {
#if defined(VLX_HAVE_CUDA)
  return cudaGetErrorString(static_cast<cudaError_t>(code));
#else
  return cuda_emu::error_string(code);
#endif
}

}  // namespace vlx
