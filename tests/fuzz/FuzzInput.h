// Structured values taken from the front of a fuzz input (the same idea as
// libFuzzer's FuzzedDataProvider, which the g++ replay build cannot use).
// An exhausted input yields zeros and empty byte runs.
#ifndef RT_TESTS_FUZZ_FUZZINPUT_H
#define RT_TESTS_FUZZ_FUZZINPUT_H

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t remaining_bytes() const { return size_ - pos_; }

  template <typename T>
  T ConsumeIntegral() {
    static_assert(std::is_integral<T>::value, "integers only");
    using U = typename std::make_unsigned<T>::type;
    U v = 0;
    for (size_t i = 0; i < sizeof(T) && pos_ < size_; ++i) v = static_cast<U>((v << 8) | data_[pos_++]);
    return static_cast<T>(v);
  }

  // A value in [lo, hi], using only as many bytes as the range needs.
  template <typename T>
  T ConsumeIntegralInRange(T lo, T hi) {
    const uint64_t range = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    uint64_t v = 0;
    for (uint64_t seen = 0; seen < range && pos_ < size_; seen = (seen << 8) | 0xFF) v = (v << 8) | data_[pos_++];
    if (range != UINT64_MAX) v %= range + 1;
    return static_cast<T>(static_cast<uint64_t>(lo) + v);
  }

  bool ConsumeBool() { return (ConsumeIntegral<uint8_t>() & 1) != 0; }

  template <typename T>
  std::vector<T> ConsumeBytes(size_t n) {
    if (n > remaining_bytes()) n = remaining_bytes();
    std::vector<T> out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

#endif  // RT_TESTS_FUZZ_FUZZINPUT_H
