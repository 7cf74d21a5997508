#include "compress/core/GifLzw.h"

#include <array>
#include <utility>

namespace pelmar::GifLzw {

namespace {

constexpr int kMaxCode = 4095;
constexpr std::size_t kSlots = 8192;

class Coder {
public:
    Coder(int minCodeSize, const std::vector<std::int16_t>& symbols, const std::vector<std::int16_t>& others)
        : minCodeSize_(minCodeSize), clear_(1 << minCodeSize), end_(clear_ + 1), symbols_(symbols), others_(others) {}

    std::vector<std::uint8_t> run() {
        reset();
        output(clear_);
        std::size_t at = 0;
        int code = -1;
        double run = 0;  // pixels per code, a moving average
        while (at < symbols_.size()) {
            // The decoder adds the string before and the first symbol of
            // this one; a string passing through the one before may then
            // match further, through the new entry.
            auto [first, m] = best(at, code);
            if (code < 0) {
            } else if (running_ < kMaxCode) {
                insert(code, first, running_++);
                if (m.watched) m = match(at, first);
            } else if (run < 36.0 / minCodeSize_ || double(symbols_.size() - at) > 3000 * run) {
                // A full table serves on while the rest is short or it still
                // matches long strings; otherwise a fresh one learns the rest.
                output(clear_);
                reset();
                m = match(at, first);
            }
            code = m.code;
            output(code);
            run += (double(m.end - at) - run) / 16;
            at = m.end;
        }
        output(end_);
        if (bits_ > 0) bytes_.push_back(std::uint8_t(accumulator_ & 0xff));
        return std::move(bytes_);
    }

private:
    // How far a string starting with `symbol` at `at` matches, the code it
    // ends on, and whether it passed through the code `watch`.
    struct Match {
        std::size_t end;
        int code;
        bool watched;
    };
    Match match(std::size_t at, int symbol, int watch = -1) const {
        int code = symbol;
        bool watched = code == watch;
        std::size_t i = at + 1;
        for (; i < symbols_.size(); ++i) {
            int next = find(code, symbols_[i]);
            if (next < 0 && others_[i] >= 0) next = find(code, others_[i]);
            if (next < 0) break;
            code = next;
            watched = watched || code == watch;
        }
        return {i, code, watched};
    }

    // The string at `at`: of its two first symbols, the one that matches further.
    std::pair<int, Match> best(std::size_t at, int watch) const {
        const Match one = match(at, symbols_[at], watch);
        if (others_[at] >= 0) {
            const Match other = match(at, others_[at], watch);
            if (other.end > one.end) return {others_[at], other};
        }
        return {symbols_[at], one};
    }

    void reset() {
        running_ = end_ + 1;
        width_ = minCodeSize_ + 1;
        limit_ = 1 << width_;
        keys_.fill(0);
    }

    // Codes go out least significant bit first; the width grows as the
    // decoder's will on reading this code.
    void output(int code) {
        accumulator_ |= std::uint32_t(code) << bits_;
        bits_ += width_;
        while (bits_ >= 8) {
            bytes_.push_back(std::uint8_t(accumulator_ & 0xff));
            accumulator_ >>= 8;
            bits_ -= 8;
        }
        if (running_ >= limit_ && code <= kMaxCode) limit_ = 1 << ++width_;
    }

    static std::size_t slot(std::uint32_t key) { return (key * 2654435761u >> 19) & (kSlots - 1); }

    int find(int prefix, int symbol) const {
        const std::uint32_t key = (std::uint32_t(prefix) << 8 | std::uint32_t(symbol)) + 1;
        for (std::size_t i = slot(key);; i = (i + 1) & (kSlots - 1)) {
            if (keys_[i] == key) return codes_[i];
            if (keys_[i] == 0) return -1;
        }
    }

    void insert(int prefix, int symbol, int code) {
        const std::uint32_t key = (std::uint32_t(prefix) << 8 | std::uint32_t(symbol)) + 1;
        std::size_t i = slot(key);
        while (keys_[i] != 0) i = (i + 1) & (kSlots - 1);
        keys_[i] = key;
        codes_[i] = std::int16_t(code);
    }

    const int minCodeSize_, clear_, end_;
    const std::vector<std::int16_t>& symbols_;
    const std::vector<std::int16_t>& others_;
    int running_ = 0, width_ = 0, limit_ = 0;
    std::array<std::uint32_t, kSlots> keys_{};  // prefix and symbol, plus one; 0 is free
    std::array<std::int16_t, kSlots> codes_{};
    std::uint32_t accumulator_ = 0;
    int bits_ = 0;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::vector<std::uint8_t> encode(int minCodeSize, const std::vector<std::int16_t>& symbols,
                                 const std::vector<std::int16_t>& others) {
    return Coder(minCodeSize, symbols, others).run();
}

}  // namespace pelmar::GifLzw
