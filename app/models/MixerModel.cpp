/*
 * Keeps the mixer's settings and signals on the main thread and mirrors each setting into the
 * running engine's shared cells while bound. It also holds the one-shot requests (tempo master,
 * drop offset, aligned start) across engine changes. `unbind` moves any still in the cells into
 * `carried_` and empties the cells. `bind` sends the tempo-master request back at once, while
 * `releaseDrop` and `releaseAlignedStart` send the others once called. A drop can also be kept
 * cued, outside the cells, until `armCuedDrop` arms it.
 */
#include "models/MixerModel.h"

#include "audio/GainLaws.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace zelvo {

namespace {

// Each channel's side, handed to its ChannelModel in order: channels 1 and 3 get -1, channels 2
// and 4 get +1.
constexpr std::array<int, MixerModel::kChannels> kSides{-1, +1, -1, +1};

// Stores into the cell while bound, then updates the field; true when it changed.
template <typename T, typename Stored, typename Cell>
bool mirror(T& field, T value, Stored stored, const std::weak_ptr<MixerParams>& params, Cell MixerParams::*cell)
{
    // The store runs before the comparison, so a repeated value is still written to the cells;
    // only the return value, and with it the change signal, depends on the field changing.
    if (const std::shared_ptr<MixerParams> p = params.lock())
        ((*p).*cell).store(stored);
    if (field == value)
        return false;
    field = value;
    return true;
}

} // namespace

MixerModel::MixerModel(QObject* parent) : QObject(parent)
{
    for (std::size_t i = 0; i < channels_.size(); ++i)
        channels_[i] = new ChannelModel(kSides[i], this);
}

void MixerModel::bind(const std::shared_ptr<MixerParams>& params)
{
    // Cells still bound are those of an engine replaced without its stop
    // being reported: what it had not rendered moves on all the same.
    if (const std::shared_ptr<MixerParams> bound = this->params(); bound && bound != params)
        unbind();
    // Binding an empty pointer leaves the model unbound, with nothing pushed and no carried
    // request sent.
    params_ = params;
    if (!params)
        return;
    // Channel models and cell channels are paired up to the shorter of the two; any extra on
    // either side stays unbound.
    const std::size_t pairs = std::min(channels_.size(), params->channels.size());
    for (std::size_t i = 0; i < pairs; ++i)
        channels_[i]->bind(params->channels[i]);
    // Every setting is written into the new cells so the engine starts from the model's current
    // values.
    params->crossfader.store(crossfader_);
    params->crossfaderCurve.store(crossfaderCurve_);
    params->master.store(master_);
    params->cueMix.store(cueMix_);
    params->phones.store(phones_);
    params->colorFXKind.store(int(colorFXKind_));
    params->colorFXParameter.store(colorFXParameter_);
    params->beatFXKind.store(int(beatFXKind_));
    // The cell takes the length from the table row, not the index; the setter has already clamped
    // the index.
    params->beatFXBeats.store(beatFractions[std::size_t(beatFXBeatIndex_)]);
    params->beatFXLevel.store(beatFXLevel_);
    params->beatFXOn.store(beatFXOn_);
    params->beatFXTarget.store(beatFXTarget_);
    params->limiter.store(limiter_);
    // Who leads the tempo does not depend on what plays: asked at once.
    if (carried_.master)
        params->masterRequest.store(*std::exchange(carried_.master, std::nullopt));
}

void MixerModel::unbind()
{
    // Kept before the reset so the old cells can still be read and emptied below.
    const std::shared_ptr<MixerParams> p = params();
    params_.reset();
    if (!p)
        return;
    // Taken out of the cells as well: the engine may outlive its output for
    // a while, and a request left there would read as asked of nobody.
    if (const std::int64_t master = p->masterRequest.load(); master >= 0 && master < kChannels)
        carried_.master = int(master);
    if (const double drop = p->dropOffset.load(); !std::isnan(drop))
        carried_.drop = drop;
    if (const std::int64_t align = p->alignStart.load(); align == 0 || align == 1)
        carried_.alignStart = int(align);
    // The cells are set back to their "no request" values: -1 for master and aligned start, NaN
    // for the drop.
    p->masterRequest.store(-1);
    p->dropOffset.store(std::numeric_limits<double>::quiet_NaN());
    p->alignStart.store(-1);
}

bool MixerModel::dropArmed() const
{
    return armedDrop().has_value();
}

std::optional<double> MixerModel::armedDrop() const
{
    // A carried drop counts as armed even while unbound, and it is checked before the cells.
    if (carried_.drop)
        return carried_.drop;
    const std::shared_ptr<MixerParams> p = params();
    if (!p)
        return std::nullopt;
    const double drop = p->dropOffset.load();
    return std::isnan(drop) ? std::nullopt : std::optional<double>(drop);
}

void MixerModel::askTempoMaster(int deck)
{
    // A new request replaces any carried one. While bound it is stored as given; while unbound, a
    // deck out of range is not carried.
    carried_.master.reset();
    if (const std::shared_ptr<MixerParams> p = params())
        p->masterRequest.store(deck);
    else if (deck >= 0 && deck < kChannels)
        carried_.master = deck;
}

void MixerModel::armDrop(double offset)
{
    // Arming clears the cued drop, so a drop is either armed or cued, never both.
    carried_.drop.reset();
    cued_.reset();
    if (const std::shared_ptr<MixerParams> p = params())
        p->dropOffset.store(offset);
    else if (!std::isnan(offset))
        carried_.drop = offset;
}

std::optional<double> MixerModel::heldDrop() const
{
    // An armed drop takes precedence over the cued one.
    if (const std::optional<double> armed = armedDrop())
        return armed;
    return cued_;
}

void MixerModel::clearDrop()
{
    carried_.drop.reset();
    cued_.reset();
    if (const std::shared_ptr<MixerParams> p = params())
        p->dropOffset.store(std::numeric_limits<double>::quiet_NaN());
}

void MixerModel::keepCuedDrop(double offset)
{
    // NaN leaves any earlier cued offset as it was.
    if (!std::isnan(offset))
        cued_ = offset;
}

void MixerModel::armCuedDrop()
{
    // The cued offset is emptied before arming, and `armDrop` empties it again, so it is armed
    // once.
    if (const std::optional<double> offset = std::exchange(cued_, std::nullopt))
        armDrop(*offset);
}

void MixerModel::withdrawDrop(Withdrawal why)
{
    // No signal is emitted when there is nothing to withdraw.
    if (!hasDrop())
        return;
    clearDrop();
    emit dropWithdrawn(why);
}

void MixerModel::askAlignedStart(int deck)
{
    carried_.alignStart.reset();
    if (const std::shared_ptr<MixerParams> p = params())
        p->alignStart.store(deck);
    else if (deck == 0 || deck == 1)
        carried_.alignStart = deck;
}

void MixerModel::withdrawAlignedStart(int deck)
{
    // Only a request for this same deck is withdrawn. Withdrawing deck 0 leaves a request for deck
    // 1 in place.
    if (carried_.alignStart == deck)
        carried_.alignStart.reset();
    if (const std::shared_ptr<MixerParams> p = params(); p && p->alignStart.load() == deck)
        p->alignStart.store(-1);
}

void MixerModel::releaseDrop()
{
    const std::shared_ptr<MixerParams> p = params();
    // Sent only when bound and something is carried; otherwise the carried drop stays put for a
    // later call.
    if (!p || !carried_.drop)
        return;
    p->dropOffset.store(*std::exchange(carried_.drop, std::nullopt));
}

void MixerModel::releaseAlignedStart()
{
    const std::shared_ptr<MixerParams> p = params();
    if (!p || !carried_.alignStart)
        return;
    p->alignStart.store(*std::exchange(carried_.alignStart, std::nullopt));
}

void MixerModel::setCrossfader(double value)
{
    if (mirror(crossfader_, value, value, params_, &MixerParams::crossfader))
        emit crossfaderChanged();
}

void MixerModel::setCrossfaderCurve(double value)
{
    if (mirror(crossfaderCurve_, value, value, params_, &MixerParams::crossfaderCurve))
        emit crossfaderCurveChanged();
}

void MixerModel::setMaster(double value)
{
    if (mirror(master_, value, value, params_, &MixerParams::master))
        emit masterChanged();
}

void MixerModel::setCueMix(double value)
{
    if (mirror(cueMix_, value, value, params_, &MixerParams::cueMix))
        emit cueMixChanged();
}

void MixerModel::setPhones(double value)
{
    if (mirror(phones_, value, value, params_, &MixerParams::phones))
        emit phonesChanged();
}

void MixerModel::setColorFXKind(ColorFXKind kind)
{
    // Enum values go into the cells as 64-bit integers.
    if (mirror(colorFXKind_, kind, std::int64_t(kind), params_, &MixerParams::colorFXKind))
        emit colorFXKindChanged();
}

void MixerModel::setColorFXParameter(double value)
{
    if (mirror(colorFXParameter_, value, value, params_, &MixerParams::colorFXParameter))
        emit colorFXParameterChanged();
}

void MixerModel::setBeatFXKind(BeatFXKind kind)
{
    if (mirror(beatFXKind_, kind, std::int64_t(kind), params_, &MixerParams::beatFXKind))
        emit beatFXKindChanged();
}

void MixerModel::setBeatFXBeatIndex(int index)
{
    // The index picks a row of the length table: never read outside it.
    const int clamped = std::clamp(index, 0, kLastBeatIndex);
    // For example, index -3 becomes 0: the field holds 0 and the cell receives beatFractions[0].
    if (mirror(beatFXBeatIndex_, clamped, beatFractions[std::size_t(clamped)], params_, &MixerParams::beatFXBeats))
        emit beatFXBeatIndexChanged();
}

void MixerModel::setBeatFXLevel(double value)
{
    if (mirror(beatFXLevel_, value, value, params_, &MixerParams::beatFXLevel))
        emit beatFXLevelChanged();
}

void MixerModel::setBeatFXOn(bool on)
{
    if (mirror(beatFXOn_, on, on, params_, &MixerParams::beatFXOn))
        emit beatFXOnChanged();
}

void MixerModel::setBeatFXTarget(int target)
{
    if (mirror(beatFXTarget_, target, std::int64_t(target), params_, &MixerParams::beatFXTarget))
        emit beatFXTargetChanged();
}

void MixerModel::setLimiter(bool on)
{
    if (mirror(limiter_, on, on, params_, &MixerParams::limiter))
        emit limiterChanged();
}

} // namespace zelvo
