/*
 * Maps a unit type and subtype pair to a factory that builds a hosted component. Overrides
 * registered at runtime are checked first, and the newest one wins; otherwise a built-in factory
 * is used for the time-pitch converter, the peak limiter or the reverb. The limiter and reverb
 * share a stereo wrapper that pulls input through a callback into the output buffers and processes
 * them in place. Overrides sit in one process-wide list guarded by a mutex: each Override object
 * adds an entry with a unique id and removes that entry when destroyed. A component needs a valid
 * stream format before initialize, and initialize before render.
 */
#include "audio/HostedUnitRegistry.h"

#include "audio/PeakLimiter.h"
#include "audio/Reverb.h"
#include "platform/RubberBandTimePitch.h"

#include <mutex>
#include <vector>

namespace zelvo {

namespace {

// An in-place stereo effect as a component: it pulls its input into the output
// buffers and processes them there.
template <typename Effect>
class EffectComponent : public HostedUnitComponent {
public:
    UnitStatus setStreamFormat(Scope, double sampleRate, int channels) override
    {
        // The negated comparison also rejects NaN, because NaN > 0.0 is false.
        if (channels != 2 || !(sampleRate > 0.0))
            return kUnitFormatNotSupported;
        sampleRate_ = sampleRate;
        return kUnitNoError;
    }
    // The frame count is only checked and never stored, since render passes its own length
    // straight to the effect.
    UnitStatus setMaximumFramesPerSlice(int frames) override { return frames > 0 ? kUnitNoError : kUnitInvalidProperty; }
    UnitStatus setInputCallback(UnitInputCallback callback, void* context) override
    {
        callback_ = callback;
        context_ = context;
        return kUnitNoError;
    }
    UnitStatus initialize() override
    {
        // This fails until setStreamFormat has stored a rate, because prepare needs it.
        if (sampleRate_ <= 0.0)
            return kUnitFormatNotSupported;
        effect_.prepare(sampleRate_);
        initialized_ = true;
        return kUnitNoError;
    }
    UnitStatus render(int frames, float* left, float* right) override
    {
        // Null buffers are also reported as kUnitUninitialized.
        if (!initialized_ || !left || !right)
            return kUnitUninitialized;
        // With no callback, the effect processes whatever the buffers already hold.
        if (callback_)
            callback_(context_, frames, left, right);
        effect_.process(left, right, frames);
        return kUnitNoError;
    }
    UnitStatus reset() override
    {
        // Only the effect's state is cleared, so initialized_ stays true and render keeps working.
        effect_.reset();
        return kUnitNoError;
    }

protected:
    Effect effect_;
    double sampleRate_ = 0.0;
    bool initialized_ = false;

private:
    UnitInputCallback callback_ = nullptr;
    void* context_ = nullptr;
};

class LimiterComponent final : public EffectComponent<PeakLimiter> {
public:
    UnitStatus setParameter(std::uint32_t parameter, float value) override
    {
        switch (parameter) {
        case units::kLimiterAttack: effect_.setAttack(value); return kUnitNoError;
        case units::kLimiterDecay: effect_.setDecay(value); return kUnitNoError;
        case units::kLimiterPreGain: effect_.setPreGainDb(value); return kUnitNoError;
        default: return kUnitInvalidParameter;
        }
    }
    UnitStatus getParameter(std::uint32_t parameter, float& value) const override
    {
        switch (parameter) {
        case units::kLimiterAttack: value = float(effect_.attack()); return kUnitNoError;
        case units::kLimiterDecay: value = float(effect_.decay()); return kUnitNoError;
        case units::kLimiterPreGain: value = float(effect_.preGainDb()); return kUnitNoError;
        default: return kUnitInvalidParameter;
        }
    }
    UnitStatus latencySeconds(double& seconds) const override
    {
        if (!initialized_)
            return kUnitUninitialized;
        // Frames are converted to seconds with the stored rate; for example, 64 frames at 48000 Hz
        // gives about 0.00133 s.
        seconds = double(effect_.latencyFrames()) / sampleRate_;
        return kUnitNoError;
    }
};

class ReverbComponent final : public EffectComponent<Reverb> {
public:
    UnitStatus setParameter(std::uint32_t parameter, float value) override
    {
        switch (parameter) {
        case units::kReverbDryWet: effect_.setDryWetPercent(value); return kUnitNoError;
        case units::kReverbDecayAt0Hz: effect_.setDecayLow(value); return kUnitNoError;
        case units::kReverbDecayAtNyquist: effect_.setDecayHigh(value); return kUnitNoError;
        default: return kUnitInvalidParameter;
        }
    }
    UnitStatus getParameter(std::uint32_t parameter, float& value) const override
    {
        switch (parameter) {
        case units::kReverbDryWet: value = float(effect_.dryWetPercent()); return kUnitNoError;
        case units::kReverbDecayAt0Hz: value = float(effect_.decayLow()); return kUnitNoError;
        case units::kReverbDecayAtNyquist: value = float(effect_.decayHigh()); return kUnitNoError;
        default: return kUnitInvalidParameter;
        }
    }
    UnitStatus latencySeconds(double& seconds) const override
    {
        // Zero is reported even before initialize, unlike the limiter.
        seconds = 0.0;
        return kUnitNoError;
    }
};

struct Entry {
    // The id lets an Override remove its own entry even when other entries share its type and
    // subtype.
    std::uint64_t id;
    std::uint32_t type;
    std::uint32_t subtype;
    HostedUnitFactory factory;
};

struct Overrides {
    std::mutex mutex;
    std::vector<Entry> entries;
    std::uint64_t nextId = 1;
};

// Never destroyed: units are made on threads nothing joins (an output's open)
// that may still run while the program ends.
Overrides& overrides()
{
    static auto* instance = new Overrides;
    return *instance;
}

HostedUnitFactory builtIn(std::uint32_t type, std::uint32_t subtype)
{
    // An unknown pair yields an empty factory, which callers must check before calling it.
    if (type == units::kFormatConverter && subtype == units::kTimePitch)
        return [] { return std::make_unique<RubberBandTimePitch>(RubberBandTimePitch::Engine::finer); };
    if (type == units::kEffect && subtype == units::kPeakLimiter)
        return [] { return std::make_unique<LimiterComponent>(); };
    if (type == units::kEffect && subtype == units::kReverb)
        return [] { return std::make_unique<ReverbComponent>(); };
    return {};
}

} // namespace

HostedUnitFactory HostedUnitRegistry::find(std::uint32_t type, std::uint32_t subtype)
{
    {
        Overrides& o = overrides();
        std::lock_guard lock(o.mutex);
        // Searching from the back lets the most recent override shadow older ones; with A then B
        // registered for one pair, B is returned until it is destroyed, then A again.
        for (auto it = o.entries.rbegin(); it != o.entries.rend(); ++it)
            if (it->type == type && it->subtype == subtype)
                return it->factory;
    }
    // The lock is released by the closed scope before the built-in lookup, which needs no shared
    // state.
    return builtIn(type, subtype);
}

HostedUnitRegistry::Override::Override(std::uint32_t type, std::uint32_t subtype, HostedUnitFactory factory)
{
    Overrides& o = overrides();
    std::lock_guard lock(o.mutex);
    // Taking the id under the lock gives concurrent constructions distinct ids.
    id_ = o.nextId++;
    o.entries.push_back({id_, type, subtype, std::move(factory)});
}

HostedUnitRegistry::Override::~Override()
{
    Overrides& o = overrides();
    std::lock_guard lock(o.mutex);
    // Erasing by id removes only this entry, so overrides destroyed out of order leave each other
    // intact.
    std::erase_if(o.entries, [&](const Entry& e) { return e.id == id_; });
}

} // namespace zelvo
