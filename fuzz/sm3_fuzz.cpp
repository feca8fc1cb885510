/*
 * Runs the shared split harness on SM3 through the tests' call wrappers.
 */
#include "split_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz_one_input<testing_support::Sm3Calls>(data, size);
}
