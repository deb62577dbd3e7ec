// Test input copied into a heap block of exactly its size, so that AddressSanitizer reports any
// read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace vaqtest {

class ExactBuffer {
 public:
  explicit ExactBuffer(std::string_view s) : fSize(s.size()), fData(new char[s.size()]) {
    if (!s.empty()) std::memcpy(fData.get(), s.data(), s.size());
  }
  const char* data() const { return fData.get(); }
  int32_t size() const { return int32_t(fSize); }

 private:
  size_t fSize;
  std::unique_ptr<char[]> fData;
};

}  // namespace vaqtest
