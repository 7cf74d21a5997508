// Automatic zooms from an hour of pointer samples at 60 Hz (216,000, a click
// every 3 s, a pause now and then), and the smoothed pointer that every
// frame asks for. No other tool makes zooms from clicks, so the goals are
// absolute: segments under 50 ms, smoothedPosition under 20 us a call.
//
//   bench_zooms [runs]

#include "BenchSupport.h"
#include "render/core/ZoomGeneration.h"

#include <QElapsedTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace pelmar;
using namespace pelmar::bench;

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    pinToOneCore();
    QList<CursorSample> samples;
    constexpr int kSamples = 216000;
    samples.reserve(kSamples);
    for (int i = 0; i < kSamples; ++i) {
        const double t = i / 60.0;
        // Wandering, except for the first two seconds of every ten, when it rests.
        const double moving = std::fmod(t, 10) < 2 ? std::floor(t / 10) * 10 : t;
        const QPointF p(0.5 + 0.4 * std::sin(moving * 0.37) * std::cos(moving * 0.11),
                        0.5 + 0.4 * std::sin(moving * 0.23 + 1));
        samples.append({t, p, i % 180 == 0, false});
    }
    const double duration = kSamples / 60.0;

    std::vector<double> times;
    qsizetype zooms = 0;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        zooms = ZoomGeneration::segments(samples, duration, ZoomGeneration::editorOptions).size();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("segments over %d samples (%lld zooms): median %.2f ms (goal < 50 ms)\n", kSamples,
                static_cast<long long>(zooms), median(times));

    constexpr int kCalls = 20000;
    double sink = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kCalls; ++i) sink += ZoomGeneration::smoothedPosition(i * 0.17, samples, 0.35).x();
    const double perCall = timer.nsecsElapsed() / 1e3 / kCalls;
    std::printf("smoothedPosition at 0.35 s settle time: %.2f us a call (goal < 20 us)%s\n", perCall,
                sink < 0 ? " " : "");
    return 0;
}
