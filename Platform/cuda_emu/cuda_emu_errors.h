/*
 * Names the integer codes that the emulated calls return and turns a code back into fixed text.
 * The enum is unscoped, so its values convert to the plain int results without a cast. The switch
 * repeats the numbers, so a new code needs an entry in both places.
 */
#pragma once
// Error codes and texts of the CUDA runtime, as the emulated device reports
// them. Only the codes the system meets are listed; others get a generic text.
namespace cuda_emu {

enum Error : int {
  // Must stay 0: callers test a code for being nonzero, and record stores nonzero codes alone.
  Success = 0,
  ErrorInvalidValue = 1,
  ErrorMemoryAllocation = 2,
  ErrorInitializationError = 3,
  ErrorInvalidConfiguration = 9,
  ErrorInvalidPitchValue = 12,
  ErrorInvalidDevicePointer = 17,
  ErrorInvalidMemcpyDirection = 21,
  ErrorInsufficientDriver = 35,
  ErrorInvalidDeviceFunction = 98,
  ErrorNoDevice = 100,
  ErrorInvalidDevice = 101,
  ErrorInvalidKernelImage = 200,
  ErrorInvalidResourceHandle = 400,
  ErrorNotReady = 600,
  ErrorIllegalAddress = 700,
  ErrorLaunchOutOfResources = 701,
  ErrorLaunchTimeout = 702,
  ErrorLaunchFailure = 719,
  ErrorUnknown = 999,
};

// Returns string literals, so the pointer is never null and must not be freed.
inline const char* error_string(int code) {
  switch (code) {
    case 0: return "no error";
    case 1: return "invalid argument";
    case 2: return "out of memory";
    case 3: return "initialization error";
    case 9: return "invalid configuration argument";
    case 12: return "invalid pitch argument";
    case 17: return "invalid device pointer";
    case 21: return "invalid copy direction for memcpy";
    case 35: return "CUDA driver version is insufficient for CUDA runtime version";
    case 98: return "invalid device function";
    case 100: return "no CUDA-capable device is detected";
    case 101: return "invalid device ordinal";
    case 200: return "device kernel image is invalid";
    case 400: return "invalid resource handle";
    case 600: return "device not ready";
    case 700: return "an illegal memory access was encountered";
    case 701: return "too many resources requested for launch";
    case 702: return "the launch timed out and was terminated";
    case 719: return "unspecified launch failure";
    case 999: return "unknown error";
    // Codes outside the enum end here, for example 5.
    default: return "unrecognized error code";
  }
}

}  // namespace cuda_emu
