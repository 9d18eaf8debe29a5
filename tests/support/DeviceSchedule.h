#pragma once
// Judging a real-time run of the virtual output device by what the device
// did, not by how the host treated its thread: the slices kept to the device's
// schedule, up to the slips it reported itself, and its capture is what it
// rendered. A host that wakes the thread late now and then costs the device a
// catch-up burst or a reported slip; a device that runs fast or slow, slips
// without saying so, or plays anything but its render still fails.
#include "audio/AudioRenderer.h"
#include "platform/VirtualOutputBackend.h"
#include "support/RealtimeGuard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zelvo::test {

using SliceTime = std::chrono::steady_clock::time_point;

// Empty when slices starting at `times` (in order, from the device's first)
// keep a schedule of one slice per `period`, anchored again at each slip, with
// no more slips than `reportedUnderruns`; otherwise what went wrong. Each
// anchor is read off the least lateness so far (the thread may be held up
// between the device's reading of the time and the moment noted, at its first
// slice too). A slip is a slice later than `lagLimitPeriods` periods (less half
// a period) whose lateness, against the old anchor, stays above the limit less
// a period for the next lag limit + 1 slices: a device that re-anchored stays
// that far behind its old schedule, while one catching up in a burst is back
// on it by then. Faults:
// - more slips seen than reported;
// - within a stretch between slips of at least 0.25 s and 16 slices, against
//   the least lateness of its first quarter (the lower envelope, which late
//   wake-ups caught up in a burst do not move): a later slice earlier by more
//   than 1 % of the time since plus 0.5 ms (the device runs fast), or the
//   least lateness of any later run of lag limit + 1 slices later by more
//   than that (it runs slow, or moved its schedule without reporting a slip:
//   2 % slow fails, a late wake-up caught up in a burst, at the very last
//   slice too, does not);
// - fewer than half the slices in stretches long enough to judge.
std::string scheduleFault(std::span<const SliceTime> times, std::chrono::duration<double> period, int reportedUnderruns,
                          int lagLimitPeriods = VirtualOutputBackend::kMaxLagPeriods);

// What the virtual device wrote to KAVRI_VIRTUAL_CAPTURE: interleaved floats.
struct Capture {
    int channels = 0;
    int sampleRate = 0;
    std::int64_t frames = 0;
    std::vector<float> samples;
};

// The capture at `path`, or nothing when it cannot be read.
std::optional<Capture> readCapture(const std::string& path);

// Empty when `capture` holds, frame for frame, the first channels of what
// `offline` (not yet rendered) makes from its start in slices of `block`
// frames; otherwise the first frame and channel that differ.
std::string captureFault(const Capture& capture, int block, AudioRenderer& offline);

// The host's own clock for the virtual device, noting every slice: its
// deadline, when the device's thread woke for it and when it went back to
// sleep after it. With `markAudioThread`, the thread counts as the audio
// thread (RealtimeProbe) from each wake to its next sleep, so a probe sees
// everything the device does for a slice (the render included) and nothing of
// its sleeping.
class SliceClock final : public VirtualOutputClock {
public:
    struct Slice {
        SliceTime deadline, began, ended;
    };

    // Notes the first `capacity` slices.
    explicit SliceClock(std::size_t capacity, bool markAudioThread = false);

    bool sleepUntil(TimePoint deadline, std::mutex& mutex, std::condition_variable& wake,
                    const bool& stopping) override;

    // Slices noted and ended so far. Any thread.
    std::size_t count() const { return ended_.load(std::memory_order_acquire); }
    // The slices noted and ended so far, and when each began. Any thread.
    std::vector<Slice> slices() const;
    std::vector<SliceTime> starts() const;

private:
    std::vector<Slice> slices_;
    std::atomic<std::size_t> ended_{0};
    std::optional<Slice> current_; // the device's thread only
    const bool mark_;
    std::optional<AudioThreadScope> audio_; // the device's thread only
};

} // namespace zelvo::test
