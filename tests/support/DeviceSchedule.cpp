#include "DeviceSchedule.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>

namespace zelvo::test {

namespace {

// How early a slice may come (the clock's own granularity), in seconds.
constexpr double kEarly = 0.0005;
// The least stretch between slips whose rate is judged.
constexpr double kJudgedSeconds = 0.25;
constexpr std::size_t kJudgedSlices = 16;

std::string ms(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1000.0);
    return text;
}

} // namespace

std::string scheduleFault(std::span<const SliceTime> times, std::chrono::duration<double> period, int reportedUnderruns,
                          int lagLimitPeriods)
{
    const std::size_t n = times.size();
    const double p = period.count();
    const double lag = double(std::max(lagLimitPeriods, 1));
    const auto window = std::size_t(lag) + 1; // slices a catch-up burst is over in
    // Slice i's time less the i periods after slice `first`: constant while the
    // device keeps to an anchor set at slice `first`, plus how late slice i came.
    const auto offset = [&](std::size_t i, std::size_t first) {
        return std::chrono::duration<double>(times[i] - times[0]).count() - double(i - first) * p;
    };

    // The stretches of one anchor each, by their first slices. The anchor is
    // read off the least offset so far: the thread may be held up between the
    // device's reading of the time and the slice noted here, even at its first.
    std::vector<std::size_t> anchors{0};
    double anchor = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const std::size_t first = anchors.back();
        const auto late = [&](std::size_t j) { return offset(j, first) - anchor; };
        // A slip: past the lag limit, and still late by most of it a catch-up
        // burst later, as a device that re-anchored is (its schedule moved);
        // one catching up is back on time by then. Near the run's end nothing
        // tells them apart, and a slip there is not counted.
        bool slip = late(i) > (lag - 0.5) * p && i + window < n;
        for (std::size_t j = i; slip && j <= i + window; ++j)
            slip = late(j) > (lag - 1.0) * p;
        if (slip) {
            anchors.push_back(i);
            anchor = offset(i, i);
        } else {
            anchor = std::min(anchor, offset(i, first));
        }
    }
    const int slips = int(anchors.size()) - 1;
    if (slips > reportedUnderruns)
        return std::to_string(slips) + " slips of the schedule seen (the first at slice " +
               std::to_string(anchors[1]) + "), " + std::to_string(reportedUnderruns) + " reported as underruns";

    // Each stretch long enough, against the least lateness of its first
    // quarter: no later slice before its time by more than 1 % of the time
    // since (and 0.5 ms), and the least lateness of its last quarter not later
    // by more than that.
    std::size_t judged = 0;
    for (std::size_t k = 0; k < anchors.size(); ++k) {
        const std::size_t first = anchors[k];
        const std::size_t end = k + 1 < anchors.size() ? anchors[k + 1] : n;
        const std::size_t count = end - first;
        if (count < kJudgedSlices || double(count - 1) * p < kJudgedSeconds)
            continue;
        judged += count;
        const auto least = [&](std::size_t from, std::size_t to) {
            std::size_t best = from;
            for (std::size_t i = from; i < to; ++i)
                if (offset(i, first) < offset(best, first))
                    best = i;
            return best;
        };
        const auto allowed = [&](std::size_t from, std::size_t to) { return 0.01 * double(to - from) * p + kEarly; };
        const std::size_t quarter = count / 4;
        const std::size_t start = least(first, first + quarter);
        for (std::size_t i = first + quarter; i < end; ++i) {
            const double early = offset(start, first) - offset(i, first);
            if (early > allowed(start, i))
                return "slice " + std::to_string(i) + " began " + ms(early) +
                       " before its time, by the schedule slice " + std::to_string(start) +
                       " kept: the device runs fast";
        }
        // Every four catch-up bursts' worth of slices from the first quarter
        // on hold one near its time: a device that fell behind for good (ran
        // slow, or moved its schedule without a word) has none there, while
        // late wake-ups caught up in bursts leave slices after them on time.
        // The run's last burst's worth may hold a slip nothing tells apart
        // from a catch-up (see above): not judged.
        const std::size_t span = 4 * window;
        const std::size_t judgedEnd = end == n ? end - std::min(end - first, window) : end;
        for (std::size_t from = first + quarter; from + span <= judgedEnd; from += span) {
            const std::size_t last = least(from, from + span);
            const double drift = offset(last, first) - offset(start, first);
            if (drift > allowed(start, last)) {
                char rate[32];
                std::snprintf(rate, sizeof rate, "%.2f %%", 100.0 * drift / (double(last - start) * p));
                return "from slice " + std::to_string(start) + " to slice " + std::to_string(last) +
                       " the device ran " + rate + " slow (" + ms(drift) + " over " + ms(double(last - start) * p) + ")";
            }
        }
    }
    if (2 * judged < n)
        return "only " + std::to_string(judged) + " of " + std::to_string(n) +
               " slices lie in stretches between slips long enough to judge the device's rate";
    return {};
}

std::optional<Capture> readCapture(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file)
        return std::nullopt;
    Capture capture;
    capture.channels = info.channels;
    capture.sampleRate = info.samplerate;
    capture.samples.resize(std::size_t(info.frames) * std::size_t(info.channels));
    capture.frames = sf_readf_float(file, capture.samples.data(), info.frames);
    sf_close(file);
    if (capture.frames != info.frames)
        return std::nullopt;
    return capture;
}

std::string captureFault(const Capture& capture, int block, AudioRenderer& offline)
{
    if (capture.channels < 1 || capture.channels > AudioRenderer::kChannels)
        return "a capture of " + std::to_string(capture.channels) + " channels";
    std::vector<float> buffer(std::size_t(AudioRenderer::kChannels) * std::size_t(block));
    float* channels[AudioRenderer::kChannels];
    for (int c = 0; c < AudioRenderer::kChannels; ++c)
        channels[c] = buffer.data() + std::size_t(c) * std::size_t(block);
    for (std::int64_t done = 0; done < capture.frames; done += block) {
        offline.render(block, channels);
        for (int i = 0; i < block && done + i < capture.frames; ++i)
            for (int c = 0; c < capture.channels; ++c) {
                const float heard = capture.samples[std::size_t((done + i) * capture.channels + c)];
                if (heard != channels[c][i])
                    return "frame " + std::to_string(done + i) + ", channel " + std::to_string(c) + ": captured " +
                           std::to_string(heard) + ", rendered " + std::to_string(channels[c][i]);
            }
    }
    return {};
}

SliceClock::SliceClock(std::size_t capacity, bool markAudioThread) : slices_(capacity), mark_(markAudioThread) {}

bool SliceClock::sleepUntil(TimePoint deadline, std::mutex& mutex, std::condition_variable& wake, const bool& stopping)
{
    audio_.reset();
    if (current_) {
        current_->ended = std::chrono::steady_clock::now();
        if (const std::size_t i = ended_.load(std::memory_order_relaxed); i < slices_.size()) {
            slices_[i] = *current_;
            ended_.store(i + 1, std::memory_order_release);
        }
        current_.reset();
    }
    if (VirtualOutputClock::sleepUntil(deadline, mutex, wake, stopping))
        return true;
    current_ = Slice{deadline, std::chrono::steady_clock::now(), {}};
    if (mark_)
        audio_.emplace();
    return false;
}

std::vector<SliceClock::Slice> SliceClock::slices() const
{
    return {slices_.begin(), slices_.begin() + std::ptrdiff_t(count())};
}

std::vector<SliceTime> SliceClock::starts() const
{
    std::vector<SliceTime> times;
    for (const Slice& s : slices())
        times.push_back(s.began);
    return times;
}

} // namespace zelvo::test
