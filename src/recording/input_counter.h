#pragma once

#include <atomic>
#include <cstdint>

namespace vorn {

// Bytes the encoder has handed to output 1 since the process started,
// recorded or not. Only output 1's adapter adds to it (relaxed order is
// enough: it orders nothing); the metrics read it from HTTP threads.
inline std::atomic<int64_t> Inp_Counter{0};

}  // namespace vorn
