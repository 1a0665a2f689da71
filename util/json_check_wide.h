// A wide pass of the strict JSON check: vector instructions judge the text 64 bytes at a time
// (its strings' bytes, and where its tokens are), and a walk of the grammar steps from token to
// token. It only ever accepts: a text it cannot vouch for, a faulty one above all, goes to the
// byte-at-a-time check, which alone names faults and their offsets.
#pragma once

#include <cstddef>

namespace trelvik::json_wide {

enum class Outcome : unsigned char { kUnsure, kJson, kJsonObject };

// The instruction sets the pass is built for (on x86-64 only): AVX-512 F, BW and VBMI2 with BMI2,
// and
// AVX2; both with BMI1, POPCNT and PCLMULQDQ.
enum class Kernel : unsigned char { kNone, kAvx2, kAvx512 };

// Whether this processor runs a kernel; the best one it runs (kNone: none), fixed for the
// process's life.
bool Runs(Kernel kernel);
Kernel Best();

// The pass on size bytes with a kernel the processor runs (kNone: always unsure); open is
// scratch room for kMaxJsonDepth containers.
Outcome Check(Kernel kernel, const char* text, std::size_t size, bool* open);

}  // namespace trelvik::json_wide
