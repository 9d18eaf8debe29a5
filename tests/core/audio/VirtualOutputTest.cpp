// The virtual output device on a host of the test's own, on simulated time,
// and the check the real-time runs judge it by: a host's late wake-ups are the
// device's reported slips, never its faults, while a device that keeps bad
// time or plays anything but its render fails.
#include "audio/AudioIO.h"
#include "audio/CoreAudioHAL.h"
#include "platform/VirtualOutputBackend.h"
#include "support/DeviceSchedule.h"
#include "support/ScopedBackend.h"
#include "support/TestRenderers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

using namespace zelvo;
using namespace std::chrono;

// A namespace of its own: the unity build compiles this file with others.
namespace virtual_output_test {

constexpr int kBlock = 256;
constexpr duration<double> kPeriod(kBlock / 48000.0);

duration<double> msec(double ms) { return duration<double>(ms / 1000.0); }

// A host whose time moves only while the device's thread sleeps: each sleep
// ends at its deadline, `lateMs` past it for the slices listed there, and a few
// tens of microseconds past it for every other. After `slices` slices the
// thread sleeps until the device stops.
class LateHost final : public VirtualOutputClock {
public:
    LateHost(std::size_t slices, std::map<std::size_t, double> lateMs) : slices_(slices), lateMs_(std::move(lateMs))
    {
        starts.reserve(slices);
    }

    TimePoint now() override { return now_; }

    bool sleepUntil(TimePoint deadline, std::mutex& mutex, std::condition_variable& wake, const bool& stopping) override
    {
        std::unique_lock lock(mutex);
        if (starts.size() == slices_) {
            wake.wait(lock, [&stopping] { return stopping; });
            return true;
        }
        if (stopping)
            return true;
        if (deadline > now_) {
            const auto it = lateMs_.find(starts.size());
            const double late = it != lateMs_.end() ? it->second : 0.01 * double(starts.size() % 7);
            now_ = deadline + duration_cast<Duration>(msec(late));
        }
        starts.push_back(now_);
        return false;
    }

    std::vector<TimePoint> starts; // the device's thread; read once it stopped

private:
    const std::size_t slices_;
    const std::map<std::size_t, double> lateMs_;
    TimePoint now_ = TimePoint(seconds(1000));
};

// A device as the checker sees it, on simulated time: slice k due at anchor +
// k * period * `pace`, the thread woken a little late, and `lateMs` late for
// the slices listed; past the lag limit it anchors again (counted when
// `reports`), else it catches up back to back. `heldMs`: the thread held up
// after reading the time, before the slice is noted.
struct ModelDevice {
    double pace = 1.0;
    std::map<std::size_t, double> lateMs;
    bool reports = true;
    std::map<std::size_t, double> heldMs;
};

std::pair<std::vector<test::SliceTime>, int> run(const ModelDevice& d, std::size_t slices)
{
    std::vector<test::SliceTime> times;
    int underruns = 0;
    const test::SliceTime origin(seconds(50));
    duration<double> now(0), anchor(0);
    std::size_t k = 0;
    for (std::size_t s = 0; s < slices; ++s, ++k) {
        const duration<double> deadline = anchor + kPeriod * d.pace * double(k);
        if (deadline > now) {
            const auto it = d.lateMs.find(s);
            now = deadline + msec(it != d.lateMs.end() ? it->second : 0.02 * double(s % 5));
        }
        if (now - deadline > kPeriod * VirtualOutputBackend::kMaxLagPeriods) {
            anchor = now;
            k = 0;
            underruns += d.reports ? 1 : 0;
        }
        if (const auto it = d.heldMs.find(s); it != d.heldMs.end())
            now += msec(it->second);
        times.push_back(origin + duration_cast<test::SliceTime::duration>(now));
        now += msec(0.005); // the render
    }
    return {times, underruns};
}

TEST(VirtualOutput, AHostWakingTheDeviceLateCostsReportedSlipsOnlyAndItPlaysWhatItRendered)
{
    // Woken 50 to 150 ms late now and then (past the lag limit of 42.7 ms: a
    // slip each), 42 ms late (just within it: caught up), and 30 ms late at the
    // very last slice.
    constexpr std::size_t slices = 1500;
    const std::map<std::size_t, double> late{{100, 60.0},  {250, 3.0},   {400, 42.0},  {550, 44.0},
                                             {700, 150.0}, {850, 20.0},  {1000, 100.0}, {1150, 50.0},
                                             {slices - 1, 30.0}};
    QTemporaryDir dir;
    const std::string capture = dir.filePath("late.wav").toStdString();
    setenv("KAVRI_VIRTUAL_CAPTURE", capture.c_str(), 1);
    const auto host = std::make_shared<LateHost>(slices, late);
    test::ScopedBackend<VirtualOutputBackend> backend(host);
    test::RampRenderer* renderer = nullptr;
    auto io = std::make_unique<AudioIO>(*CoreAudioHAL::device(VirtualOutputBackend::kDeviceId), kBlock, 0,
                                        std::nullopt, [&](double rate, int) {
                                            auto r = std::make_unique<test::RampRenderer>(rate);
                                            renderer = r.get();
                                            return r;
                                        });
    io->start();
    const auto limit = steady_clock::now() + seconds(20);
    while (renderer->calls.load() < slices && steady_clock::now() < limit)
        std::this_thread::sleep_for(milliseconds(2));
    io->stop();
    const int underruns = io->underruns();
    io.reset();
    unsetenv("KAVRI_VIRTUAL_CAPTURE");

    EXPECT_EQ(underruns, 5);
    ASSERT_EQ(host->starts.size(), slices);
    EXPECT_EQ(test::scheduleFault(host->starts, kPeriod, underruns), "");
    EXPECT_NE(test::scheduleFault(host->starts, kPeriod, underruns - 1), "") << "a slip left unreported";
    const auto heard = test::readCapture(capture);
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->frames, std::int64_t(slices) * kBlock);
    test::RampRenderer offline(48000.0);
    EXPECT_EQ(test::captureFault(*heard, kBlock, offline), "");
}

TEST(VirtualOutput, TheScheduleCheckFailsOnlyADeviceThatKeepsBadTimeOrPlaysOtherThanItRendered)
{
    struct Case {
        const char* what;
        ModelDevice device;
        bool fails;
    };
    // 1.6 s each: too short for a device 2 % slow to fall a lag limit behind.
    // Each device: pace, late wake-ups (ms), slips reported, held up (ms).
    const Case cases[] = {
        {"late wake-ups caught up, one at the last slice, and a reported slip",
         {1.0, {{60, 30.0}, {120, 41.0}, {180, 120.0}, {299, 40.0}}, true, {}}, false},
        {"held up 3 ms and 6 ms between reading the time and its first slice, and after a slip",
         {1.0, {{150, 60.0}}, true, {{0, 3.0}, {150, 6.0}}}, false},
        {"slow by 0.5 %", {1.005, {}, true, {}}, false},
        {"fast by 2 %", {0.98, {}, true, {}}, true},
        {"slow by 2 %", {1.02, {}, true, {}}, true},
        {"slow by 2 % with a reported slip", {1.02, {{150, 80.0}}, true, {}}, true},
        {"a slip not reported", {1.0, {{150, 80.0}}, false, {}}, true},
    };
    for (const Case& c : cases) {
        const auto [times, underruns] = run(c.device, 300);
        const std::string fault = test::scheduleFault(times, kPeriod, underruns);
        EXPECT_EQ(!fault.empty(), c.fails) << c.what << ": " << fault;
    }

    test::Capture heard{2, 48000, 1000, {}};
    test::RampRenderer ramp(48000.0);
    std::vector<float> channels(4 * 1000);
    float* pointers[4] = {&channels[0], &channels[1000], &channels[2000], &channels[3000]};
    ramp.render(1000, pointers);
    for (int i = 0; i < 1000; ++i)
        heard.samples.insert(heard.samples.end(), {pointers[0][i], pointers[1][i]});
    test::RampRenderer same(48000.0);
    EXPECT_EQ(test::captureFault(heard, 100, same), "");
    heard.samples[2 * 731 + 1] += 1e-6f;
    test::RampRenderer again(48000.0);
    EXPECT_NE(test::captureFault(heard, 100, again), "");
}

} // namespace virtual_output_test
