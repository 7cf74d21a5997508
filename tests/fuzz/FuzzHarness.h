#pragma once

// A harness feeds arbitrary bytes to one of our readers and checks what must
// hold for any input. The same harnesses run under libFuzzer (the fuzzing
// tree) and, once per stored input, in the replay runner of the test tree.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace pelmar::fuzz {

using Harness = void (*)(std::string_view bytes);

struct Entry {
    const char* name;
    Harness harness;
};

// Every harness linked into this program, in the order they registered.
std::vector<Entry>& harnesses();

struct Registration {
    Registration(const char* name, Harness harness) { harnesses().push_back({name, harness}); }
};

// Once per process, before the first input: a private HOME, configuration,
// cache and runtime folder (removed at exit), Qt on its offscreen platform,
// and one QGuiApplication.
void prepare();

// The private folder of this process.
const std::filesystem::path& scratch();

// `bytes` as the file `name` in the private folder, replacing what was there.
std::filesystem::path scratchFile(const char* name, std::string_view bytes);

// A broken property: names it on standard error and aborts, which the fuzzer
// keeps as a crash and the replay reports as a failed test.
[[noreturn]] void broken(const char* property, std::string_view detail = {});
inline void expect(bool holds, const char* property, std::string_view detail = {}) {
    if (!holds) broken(property, detail);
}

// Takes little-endian integers off the front of the bytes, zero once they run out.
class Bytes {
public:
    explicit Bytes(std::string_view bytes) : rest_(bytes) {}
    std::uint32_t take(int count);
    // Up to `most` bytes off the front.
    std::string_view takeText(std::size_t most);
    std::string_view rest() const { return rest_; }

private:
    std::string_view rest_;
};

}  // namespace pelmar::fuzz

#define PELMAR_FUZZ_HARNESS(name)                                                                         \
    static void name##_fuzzHarness(std::string_view bytes);                                               \
    static const ::pelmar::fuzz::Registration name##_fuzzRegistration(#name, name##_fuzzHarness);         \
    static void name##_fuzzHarness(std::string_view bytes)
