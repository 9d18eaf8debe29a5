#pragma once
// The virtual output device: always present, 48 kHz, two channels (four with
// KAVRI_VIRTUAL_CHANNELS=4), buffer sizes 32 ... 4096. A thread of its own asks
// for each slice at its absolute deadline, as a sound card's clock would, so the
// whole program runs in real time on machines without sound hardware. With
// KAVRI_VIRTUAL_CAPTURE=<path> it writes what it plays to that WAV file (32-bit
// float, rewritten at every initialise).
#include "platform/AudioBackend.h"
#include "platform/ListenerSet.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace zelvo {

// The time the virtual device keeps: its thread reads the time and sleeps until
// each slice's deadline through this. The device's own is the steady clock and
// a condition variable; a test may stand in a host of its own (one that wakes
// the thread late, or notes when each slice began).
class VirtualOutputClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;
    virtual ~VirtualOutputClock() = default;
    // The device's thread.
    virtual TimePoint now() { return std::chrono::steady_clock::now(); }
    // Sleeps until `deadline` (at once when it is past) or until `stopping` is
    // set; true when stopping. `stopping` is read with `mutex` held, and whoever
    // sets it, with `mutex` held, notifies `wake`. The device's thread, holding
    // no lock; it holds none on return either.
    virtual bool sleepUntil(TimePoint deadline, std::mutex& mutex, std::condition_variable& wake,
                            const bool& stopping);
};

class VirtualOutputBackend final : public AudioBackend {
public:
    static constexpr AudioObjectId kDeviceId = 2;
    static constexpr const char* kUID = "kavri.virtual.output";
    static constexpr const char* kName = "Virtual Output";
    static constexpr double kSampleRate = 48000.0;
    // A slice that starts more than this many periods behind its deadline
    // counts as an underrun: the schedule is anchored again at that moment
    // instead of rendering a burst to catch up. Less late, the device catches
    // up in a burst of slices back to back.
    static constexpr int kMaxLagPeriods = 8;

    // Reads KAVRI_VIRTUAL_CHANNELS now; the capture path is read at each
    // initialise. The units keep time with `clock` (the steady clock when null).
    explicit VirtualOutputBackend(std::shared_ptr<VirtualOutputClock> clock = nullptr);

    std::optional<std::vector<AudioObjectId>> deviceList() override;
    std::optional<AudioObjectId> defaultOutputDevice() override;
    std::optional<std::vector<int>> streamChannels(AudioObjectId device, Scope scope) override;
    std::optional<std::string> deviceUID(AudioObjectId device) override;
    std::optional<std::string> deviceName(AudioObjectId device) override;
    std::optional<double> nominalSampleRate(AudioObjectId device) override;
    std::optional<std::pair<double, double>> bufferSizeRange(AudioObjectId device) override;
    std::optional<std::uint32_t> transportType(AudioObjectId device) override;
    std::optional<std::uint32_t> bufferSize(AudioObjectId device) override;
    OSStatus setBufferSize(AudioObjectId device, std::uint32_t frames) override;
    std::optional<std::uint32_t> outputLatency(AudioObjectId device) override;
    std::optional<std::uint32_t> safetyOffset(AudioObjectId device) override;
    std::optional<AudioObjectId> createAggregate(const AggregateDescription&) override { return std::nullopt; }
    OSStatus destroyAggregate(AudioObjectId) override { return kStatusBadObject; }
    ListenerId addListener(AudioObjectId object, std::uint32_t selector, std::function<void()> changed) override;
    void removeListener(ListenerId id) override;
    bool hasOutputComponent() override { return true; }
    OSStatus newOutputUnit(std::unique_ptr<OutputUnit>& unit) override;

    int channels() const { return channels_; }

private:
    int channels_ = 2;
    std::shared_ptr<VirtualOutputClock> clock_;
    std::shared_ptr<std::atomic<std::uint32_t>> bufferSize_ = std::make_shared<std::atomic<std::uint32_t>>(512);
    ListenerSet listeners_; // the device never changes; kept so registrations succeed
};

} // namespace zelvo
