/*
 * Stands in for an output device on machines without one: the backend answers every device query
 * for its single id and makes VirtualUnits that share its buffer-size atomic and its clock. A unit
 * must be configured, then initialized, then started. Initialize sizes the buffers from the buffer
 * size at that moment and opens the optional capture file. Start spawns a thread that renders one
 * block per deadline, maps it to the device's channels and appends it to the capture. Stop sets
 * stopping_ under the mutex, wakes the thread and joins it.
 */
#include "platform/VirtualOutputBackend.h"

#include "platform/ConfiguredOutputUnit.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace zelvo {

namespace {

class VirtualUnit final : public ConfiguredOutputUnit {
public:
    // The buffer size is read only in the first successful initialize, so a later setBufferSize
    // reaches only units initialized after it.
    VirtualUnit(int channels, std::shared_ptr<const std::atomic<std::uint32_t>> bufferSize,
                std::shared_ptr<VirtualOutputClock> clock)
        : deviceChannels_(channels), bufferSize_(std::move(bufferSize)), clock_(std::move(clock))
    {
    }

    ~VirtualUnit() override
    {
        // The thread is joined before the capture is closed, because run may be inside
        // writeCapture until then.
        stop();
        if (capture_)
            sf_close(capture_);
    }

    OSStatus selectDevice(AudioObjectId device) override
    {
        return device == VirtualOutputBackend::kDeviceId ? 0 : kStatusBadObject;
    }

    OSStatus initialize() override
    {
        if (initialized_)
            return 0;
        if (!configured())
            return kStatusNotReady;
        // The size is clamped to maxFrames_, so renderClient is never asked for more frames than
        // that; a stored 0 becomes 1.
        block_ = int(std::clamp<std::uint32_t>(bufferSize_->load(), 1, std::uint32_t(maxFrames_)));
        client_.assign(std::size_t(clientChannels_) * std::size_t(block_), 0.0f);
        device_.assign(std::size_t(deviceChannels_) * std::size_t(block_), 0.0f);
        interleaved_.assign(std::size_t(deviceChannels_) * std::size_t(block_), 0.0f);
        // Each channel gets a contiguous plane of block_ floats. The pointers are taken after
        // assign and the vectors are never resized again, so they stay valid for the thread.
        for (int c = 0; c < clientChannels_; ++c)
            clientPointers_.push_back(client_.data() + std::size_t(c) * std::size_t(block_));
        for (int c = 0; c < deviceChannels_; ++c)
            devicePointers_.push_back(device_.data() + std::size_t(c) * std::size_t(block_));
        if (const char* path = std::getenv("KAVRI_VIRTUAL_CAPTURE"); path && *path) {
            SF_INFO info{};
            info.samplerate = int(VirtualOutputBackend::kSampleRate);
            info.channels = deviceChannels_;
            info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            // A failed open leaves initialized_ false, so a later initialize tries again; no
            // capture is opened once initialize has succeeded.
            capture_ = sf_open(path, SFM_WRITE, &info);
            if (!capture_)
                return kStatusUnspecified;
        }
        initialized_ = true;
        return 0;
    }

    OSStatus start() override
    {
        if (!initialized_)
            return kStatusNotReady;
        // A second start while the thread runs changes nothing.
        if (thread_.joinable())
            return 0;
        {
            std::lock_guard lock(mutex_);
            // This is reset under the lock because the new thread reads it only with the mutex
            // held, inside sleepUntil.
            stopping_ = false;
        }
        // The system may have no thread to give: the start fails, nothing
        // plays, and a later start tries again.
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            // An errno from the failed spawn is returned negated, so an EAGAIN of 11 gives -11.
            return e.code().value() != 0 ? OSStatus(-e.code().value()) : kStatusUnspecified;
        }
        return 0;
    }

    OSStatus stop() override
    {
        // This lets the destructor call stop for a unit that was never started.
        if (!thread_.joinable())
            return 0;
        {
            std::lock_guard lock(mutex_);
            // Setting the flag under the mutex means the wait's predicate cannot check it and then
            // sleep through the notify.
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
        return 0;
    }

    int underruns() const override { return underruns_.load(std::memory_order_relaxed); }

private:
    // The device does not resample: the engine runs at the device's rate.
    OSStatus acceptsFormat(double sampleRate, int) override
    {
        return sampleRate == VirtualOutputBackend::kSampleRate ? 0 : kStatusUnsupportedFormat;
    }

    // The device's clock: slice k is asked for at anchor + k * period, the
    // anchor being the thread's start or its last underrun (kMaxLagPeriods).
    void run()
    {
        pthread_setname_np(pthread_self(), "kavri.virtual");
        sched_param param{};
        // Asks for priority 10, or the FIFO minimum when that is higher.
        param.sched_priority = std::max(sched_get_priority_min(SCHED_FIFO), 10);
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); // normal priority when refused

        // For example, a 512-frame block at 48000 Hz gives a period of about 10.667 ms.
        const auto period = std::chrono::duration<double>(block_ / VirtualOutputBackend::kSampleRate);
        VirtualOutputClock& clock = *clock_;
        auto anchor = clock.now();
        std::int64_t k = 0;
        for (;;) {
            // Each deadline is computed afresh from the anchor, so rounding in one slice does not
            // drift into the next.
            const auto deadline = anchor + std::chrono::duration_cast<VirtualOutputClock::Duration>(period * double(k));
            if (clock.sleepUntil(deadline, mutex_, wake_, stopping_))
                return;
            // With 512 frames, a slice more than about 85.3 ms late re-anchors at now: it renders
            // at once, and the next slice is due one period later. Lateness under that leaves
            // later deadlines already past, so they render back to back.
            if (clock.now() - deadline > period * double(VirtualOutputBackend::kMaxLagPeriods)) {
                underruns_.fetch_add(1, std::memory_order_relaxed);
                anchor = clock.now();
                k = 0;
            }
            renderClient(clientPointers_.data(), block_);
            applyChannelMap(map_, clientPointers_.data(), clientChannels_, devicePointers_.data(), deviceChannels_,
                            block_);
            if (capture_)
                writeCapture();
            ++k;
        }
    }

    // The device side, after the render callback has returned.
    void writeCapture()
    {
        // libsndfile takes interleaved frames, so the device planes are merged frame by frame;
        // sf_writef_float counts frames, not samples.
        for (int i = 0; i < block_; ++i) {
            for (int c = 0; c < deviceChannels_; ++c)
                interleaved_[std::size_t(i * deviceChannels_ + c)] = devicePointers_[std::size_t(c)][i];
        }
        sf_writef_float(capture_, interleaved_.data(), block_);
    }

    const int deviceChannels_;
    std::shared_ptr<const std::atomic<std::uint32_t>> bufferSize_;
    int block_ = 512;
    std::vector<float> client_, device_, interleaved_;
    std::vector<float*> clientPointers_, devicePointers_;
    SNDFILE* capture_ = nullptr;
    std::shared_ptr<VirtualOutputClock> clock_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
    std::atomic<int> underruns_{0};
};

} // namespace

bool VirtualOutputClock::sleepUntil(TimePoint deadline, std::mutex& mutex, std::condition_variable& wake,
                                    const bool& stopping)
{
    std::unique_lock lock(mutex);
    // The predicate's value is returned: true only when stopping is set, false at the deadline.
    // Spurious wakes go back to waiting.
    return wake.wait_until(lock, deadline, [&stopping] { return stopping; });
}

VirtualOutputBackend::VirtualOutputBackend(std::shared_ptr<VirtualOutputClock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<VirtualOutputClock>())
{
    // Only the exact value "4" changes the channel count; any other value keeps 2.
    if (const char* c = std::getenv("KAVRI_VIRTUAL_CHANNELS"); c && std::strcmp(c, "4") == 0)
        channels_ = 4;
}

std::optional<std::vector<AudioObjectId>> VirtualOutputBackend::deviceList()
{
    return std::vector<AudioObjectId>{kDeviceId};
}

std::optional<AudioObjectId> VirtualOutputBackend::defaultOutputDevice()
{
    return kDeviceId;
}

std::optional<std::vector<int>> VirtualOutputBackend::streamChannels(AudioObjectId device, Scope scope)
{
    if (device != kDeviceId)
        return std::nullopt;
    // The device has no input streams, so the input scope yields an empty list.
    return scope == Scope::output ? std::vector<int>{channels_} : std::vector<int>{};
}

std::optional<std::string> VirtualOutputBackend::deviceUID(AudioObjectId device)
{
    return device == kDeviceId ? std::optional<std::string>(kUID) : std::nullopt;
}

std::optional<std::string> VirtualOutputBackend::deviceName(AudioObjectId device)
{
    return device == kDeviceId ? std::optional<std::string>(kName) : std::nullopt;
}

std::optional<double> VirtualOutputBackend::nominalSampleRate(AudioObjectId device)
{
    return device == kDeviceId ? std::optional(kSampleRate) : std::nullopt;
}

std::optional<std::pair<double, double>> VirtualOutputBackend::bufferSizeRange(AudioObjectId device)
{
    return device == kDeviceId ? std::optional(std::pair(32.0, 4096.0)) : std::nullopt;
}

std::optional<std::uint32_t> VirtualOutputBackend::transportType(AudioObjectId device)
{
    return device == kDeviceId ? std::optional(transport::virtualDevice) : std::nullopt;
}

std::optional<std::uint32_t> VirtualOutputBackend::bufferSize(AudioObjectId device)
{
    return device == kDeviceId ? std::optional(bufferSize_->load()) : std::nullopt;
}

OSStatus VirtualOutputBackend::setBufferSize(AudioObjectId device, std::uint32_t frames)
{
    if (device != kDeviceId)
        return kStatusBadObject;
    // Out-of-range sizes are clamped rather than refused: 10 becomes 32 and 10000 becomes 4096,
    // and the call always succeeds.
    bufferSize_->store(std::clamp<std::uint32_t>(frames, 32, 4096));
    return 0;
}

std::optional<std::uint32_t> VirtualOutputBackend::outputLatency(AudioObjectId device)
{
    return device == kDeviceId ? std::optional(0u) : std::nullopt;
}

std::optional<std::uint32_t> VirtualOutputBackend::safetyOffset(AudioObjectId device)
{
    return device == kDeviceId ? std::optional(0u) : std::nullopt;
}

AudioBackend::ListenerId VirtualOutputBackend::addListener(AudioObjectId object, std::uint32_t selector,
                                                           std::function<void()> changed)
{
    return listeners_.add(object, selector, std::move(changed));
}

void VirtualOutputBackend::removeListener(ListenerId id)
{
    listeners_.remove(id);
}

OSStatus VirtualOutputBackend::newOutputUnit(std::unique_ptr<OutputUnit>& unit)
{
    // The unit shares the buffer-size atomic and the clock through shared_ptr, so both outlive the
    // backend while the unit lives.
    unit = std::make_unique<VirtualUnit>(channels_, bufferSize_, clock_);
    return 0;
}

} // namespace zelvo
