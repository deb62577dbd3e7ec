#pragma once

// Windowed-sinc sample-rate converter for float sample streams.
//
// A stream is converted by a factor (output rate / input rate) through band-limited
// interpolation from a Kaiser-windowed sinc table. Every call returns a status code whose text
// comes from kwa_resample_error_str; the handle carries a signature that every call checks, and
// closing clears the caller's handle variable.
//
// The handle is an untyped pointer so that the Windows build can bind the exports of the shared
// library by name with plain C function-pointer types.
//
// The library stands alone: it includes nothing of the other project libraries.

#if defined(_WIN32)
#define KWA_RESAMPLE_CALL __cdecl
#if defined(KWA_RESAMPLE_BUILD_DLL)
#define KWA_RESAMPLE_API __declspec(dllexport)
#else
#define KWA_RESAMPLE_API
#endif
#else
#define KWA_RESAMPLE_CALL
#define KWA_RESAMPLE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Status codes.
enum {
  KWA_RESAMPLE_OK = 0,
  KWA_RESAMPLE_INVALID_HANDLE = 1,
  KWA_RESAMPLE_OUT_OF_MEMORY = 2,
  KWA_RESAMPLE_INVALID_MIN_FACTOR = 3,
  KWA_RESAMPLE_INVALID_MAX_FACTOR = 4,
  KWA_RESAMPLE_INVALID_FACTORS = 5,
  KWA_RESAMPLE_INVALID_FACTOR = 6,
  KWA_RESAMPLE_OUTPUT_OVERFLOW = 7
};

// Opens a converter for factors between minFactor and maxFactor. highQuality non-zero selects
// the long filter (35 zero crossings), else the short one (11). Factors that are not positive
// finite numbers give 3 (minimum) or 4 (maximum); minimum above maximum gives 5; buffers that
// cannot be had (allocation failure, or sizes beyond 32-bit indices) give 2. On 0 *handle is set.
// handle must not be nil.
KWA_RESAMPLE_API int KWA_RESAMPLE_CALL kwa_resample_open(int highQuality, double minFactor,
                                                         double maxFactor, void** handle);

// Converts inCount samples of the stream (last non-zero: the stream ends with this input) into
// at most outRoom output samples. Returns the number of output samples written, or -1 with
// *status 1 (nil or foreign handle), 6 (factor outside the open range) or 7 (internal output
// buffer overflow). *inUsed receives the number of input samples taken; input that was not taken
// must be offered again. Output that does not fit the room is held back and delivered first by
// the next call. Negative counts are taken as 0. inUsed and status must not be nil.
KWA_RESAMPLE_API int KWA_RESAMPLE_CALL kwa_resample_process(void* handle, double factor,
                                                            const float* inBuffer, int inCount,
                                                            int last, int* inUsed,
                                                            float* outBuffer, int outRoom,
                                                            int* status);

// Frees the converter and sets *handle to nil (0). Returns 1 when handle or *handle is nil or
// *handle is not a converter.
KWA_RESAMPLE_API int KWA_RESAMPLE_CALL kwa_resample_close(void** handle);

// Makes a deep copy of the converter with all its history; 1 for an invalid handle, 2 when
// memory runs out (nothing is left allocated). newHandle must not be nil.
KWA_RESAMPLE_API int KWA_RESAMPLE_CALL kwa_resample_dup(const void* handle, void** newHandle);

// The filter reach in input samples (plus a margin); 1 for an invalid handle.
KWA_RESAMPLE_API int KWA_RESAMPLE_CALL kwa_resample_get_filter_width(const void* handle,
                                                                     int* width);

// Constant text of a status code; "Unknown error" for codes outside the table.
KWA_RESAMPLE_API const char* KWA_RESAMPLE_CALL kwa_resample_error_str(int status);

#ifdef __cplusplus
}
#endif
