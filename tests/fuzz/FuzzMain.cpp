// The libFuzzer entry points of one harness.
#include "FuzzHarness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pelmar::fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pelmar::fuzz::harnesses().front().harness({reinterpret_cast<const char*>(data), size});
    return 0;
}
