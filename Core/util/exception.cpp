#include "Core/util/exception.h"

#include <locale>
#include <sstream>
#include <string_view>

#include "Core/util/logger.h"

#if defined(VLX_HAVE_CUDA)
#include <cuda_runtime_api.h>
#else
#include "Platform/cuda_emu/cuda_emu_errors.h"
#endif

namespace vlx {

namespace {

// The repository root as this build's source paths spell it: this file lies
// at "Core/util/exception.cpp" below it.
std::string_view source_root() {
  constexpr std::string_view self = __FILE__;
  constexpr std::string_view below = "Core/util/exception.cpp";
  if (self.size() < below.size() || self.substr(self.size() - below.size()) != below) return {};
  return self.substr(0, self.size() - below.size());
}

}  // namespace

const char* source_path(const char* file) {
  if (!file) return "";
  const std::string_view f(file);
  const std::string_view root = source_root();
  if (!root.empty() && f.size() > root.size() && f.substr(0, root.size()) == root) return file + root.size();
  if (f.empty() || f.front() != '/') return file;
  // An absolute path outside the root: from its last top folder of the
  // repository on, else the file name alone.
  size_t from = std::string_view::npos;
  for (std::string_view top : {"/Core/", "/Platform/", "/C4D/", "/tests/", "/bench/"}) {
    const size_t p = f.rfind(top);
    if (p != std::string_view::npos && (from == std::string_view::npos || p > from)) from = p;
  }
  if (from == std::string_view::npos) from = f.rfind('/');
  return file + from + 1;
}

Exception::Exception(const char* message, const char* file, int line, const char* type_name) {
  format_message(type_name, message ? std::string(message) : std::string(), file, line);
}
Exception::Exception(const std::string& message, const char* file, int line, const char* type_name) {
  format_message(type_name, message, file, line);
}
Exception::Exception(const char* file, int line, const char* type_name) { format_message(type_name, std::string(), file, line); }

const char* user_message(const std::exception& e) noexcept {
  if (const auto* core = dynamic_cast<const Exception*>(&e)) return core->message().c_str();
  return e.what();
}

void Exception::format_message(const char* type_name, const std::string& message, const char* file, int line) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << (type_name ? type_name : "") << " in " << source_path(file) << ":" << line << ": " << message;
  text_ = os.str();
  message_ = message;
}

CUDAException::CUDAException(int code, const char* file, int line)
    : Exception(cuda_error_string(code), file, line, "CUDAException"), code_(code) {}

void log_exception(const Exception& e) { log_message(e.what(), 3); }

void check_cuda_error(int code, const char* file, int line, bool log_only) {
  if (!log_only) throw CUDAException(code, file, line);
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << "CUDAError(" << code << ") in " << source_path(file) << "(" << line << "): " << cuda_error_string(code);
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
