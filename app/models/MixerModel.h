#pragma once
// The main-thread model of the four-channel mixer: crossfader, master and
// headphone section, colour and beat effects and limiter, plus its four
// channels, mirrored into the engine's `MixerParams` cells. Held weakly, so the
// engine can be rebuilt under it; `bind` pushes the whole mixer into new cells.
//
// Each property notifies when its value changes, and stores into its cell on
// every assignment (also an unchanged one) while the mixer is bound. The
// direct-out cells of `MixerParams` belong to others and are never written
// here.
//
// The mixer is the one asker of the engine's one-shot requests (the tempo
// master, the drop of deck 2, the aligned start): nothing else writes their
// cells. It writes them only into the cells of the engine it is bound to.
// When that engine's output stops, `unbind` takes what it had not rendered
// out of its cells, and whatever is asked until the next engine is bound is
// kept beside it; the next engine is asked the tempo master as soon as it is
// bound, the drop and the aligned start once the decks they act on are back
// on it (`releaseDrop`, `releaseAlignedStart`), since its first render would
// act on decks that do not play yet.
//
// Main thread only.
#include "audio/BeatFX.h"
#include "audio/ColorFX.h"
#include "audio/MixerParams.h"
#include "models/ChannelModel.h"

#include <QObject>
#include <array>
#include <memory>
#include <optional>

namespace zelvo {

class MixerModel final : public QObject {
    Q_OBJECT

public:
    static constexpr int kChannels = 4;
    // Highest beat-effect length index (the table has nine lengths).
    static constexpr int kLastBeatIndex = 8;

    // Four channels on sides −1, +1, −1, +1 with the initial settings. Main thread.
    explicit MixerModel(QObject* parent = nullptr);

    // Takes the cells (weakly), binds each channel to its cells and stores every
    // mixer control; a tempo master asked while unbound is asked of it at
    // once. Main thread.
    void bind(const std::shared_ptr<MixerParams>& params);
    // The bound engine's output stopped, and nothing renders its cells any
    // more: takes the one-shot requests it has not rendered out of them, to
    // ask them of the next engine, and writes nothing more into them. Nothing
    // when unbound. Main thread.
    void unbind();
    // The cells this mixer writes; null when unbound or the engine is gone. Main thread.
    std::shared_ptr<MixerParams> params() const { return params_.lock(); }
    // A drop-in of deck 2 waits for the engine: bound and `dropOffset` holds a
    // number, or a drop kept for the next engine. Main thread.
    bool dropArmed() const;
    // Where the armed drop lies on deck 1's timeline (seconds), also one kept
    // for the next engine; nothing when no drop is armed. Main thread.
    std::optional<double> armedDrop() const;

    // Makes `deck` (0…3) the tempo master at the engine's next render; kept
    // for the next engine while unbound. Main thread.
    void askTempoMaster(int deck);
    // Arms the drop of deck 2 (`offset`: seconds of deck 1's timeline at which
    // the take's time 0 lies); kept for the next engine while unbound. Main
    // thread.
    void armDrop(double offset);
    // A drop the engine rendered while deck 1 stood only cues the take
    // where the drop lies: kept here (`keepCuedDrop`, told by whoever saw
    // it) to be armed again once deck 1 plays (`armCuedDrop`), so the take
    // comes in where its drop puts it against deck 1. It counts as armed to
    // everyone who asks whether a drop waits (`heldDrop`, `hasDrop`), and is
    // withdrawn as an armed drop is. Main thread.
    void keepCuedDrop(double offset);
    std::optional<double> cuedDrop() const { return cued_; }
    void armCuedDrop();
    // An armed drop, one kept for the next engine or one kept cued. Main
    // thread.
    bool hasDrop() const { return dropArmed() || cued_.has_value(); }
    // Where the drop that waits lies on deck 1's timeline: the armed one,
    // else the one kept cued; nothing without one. Main thread.
    std::optional<double> heldDrop() const;

    // Why a drop that waited was withdrawn.
    enum class Withdrawal {
        // A hand started deck 2 (its PLAY): the deck is the DJ's, and plays.
        hand,
        // Another record on deck 1 or deck 2: the take is no continuation of
        // what deck 1 holds, or is no longer on deck 2.
        anotherRecord,
        // The DJ's DROP key, tapped to disarm it.
        dj,
        // The mix that asked for it ended, or starts the deck itself.
        mix,
    };
    // Withdraws the drop that waits (armed, kept for the next engine, or kept
    // cued) and tells whoever waits for it why (`dropWithdrawn`). The one way
    // a drop is taken back. Nothing, and no signal, without one. Main thread.
    void withdrawDrop(Withdrawal why);
    // Asks the engine to start deck 0 or 1 in the other's bar phase at its
    // next render; kept for the next engine while unbound. Main thread.
    void askAlignedStart(int deck);
    // Takes back an aligned start of `deck` not yet rendered, also one kept
    // for the next engine. Main thread.
    void withdrawAlignedStart(int deck);

    // The drop and the aligned start kept for the next engine, waiting for
    // their decks. Main thread.
    std::optional<double> carriedDrop() const { return carried_.drop; }
    std::optional<int> carriedAlignedStart() const { return carried_.alignStart; }
    // Asks the bound engine for the kept drop or aligned start; nothing
    // while unbound or when none is kept. Main thread.
    void releaseDrop();
    void releaseAlignedStart();

    // Channel i (0…3), driving deck i. Main thread.
    ChannelModel& channel(int i) const { return *channels_[std::size_t(i)]; }
    const std::array<ChannelModel*, kChannels>& channels() const { return channels_; }

    double crossfader() const { return crossfader_; }
    double crossfaderCurve() const { return crossfaderCurve_; }
    double master() const { return master_; }
    double cueMix() const { return cueMix_; }
    double phones() const { return phones_; }
    ColorFXKind colorFXKind() const { return colorFXKind_; }
    double colorFXParameter() const { return colorFXParameter_; }
    BeatFXKind beatFXKind() const { return beatFXKind_; }
    int beatFXBeatIndex() const { return beatFXBeatIndex_; }
    double beatFXLevel() const { return beatFXLevel_; }
    bool beatFXOn() const { return beatFXOn_; }
    int beatFXTarget() const { return beatFXTarget_; }
    bool limiter() const { return limiter_; }

    // Main thread. Each stores into its cell on every assignment while bound.
    void setCrossfader(double value);
    void setCrossfaderCurve(double value);
    void setMaster(double value);
    void setCueMix(double value);
    void setPhones(double value);
    void setColorFXKind(ColorFXKind kind);
    void setColorFXParameter(double value);
    void setBeatFXKind(BeatFXKind kind);
    // Clamped to the beat-length table (0…8); the cell receives the length in beats.
    void setBeatFXBeatIndex(int index);
    void setBeatFXLevel(double value);
    void setBeatFXOn(bool on);
    // 0 the master, 1…4 a channel.
    void setBeatFXTarget(int target);
    void setLimiter(bool on);

signals:
    void crossfaderChanged();
    void crossfaderCurveChanged();
    void masterChanged();
    void cueMixChanged();
    void phonesChanged();
    void colorFXKindChanged();
    void colorFXParameterChanged();
    void beatFXKindChanged();
    void beatFXBeatIndexChanged();
    void beatFXLevelChanged();
    void beatFXOnChanged();
    void beatFXTargetChanged();
    void limiterChanged();
    // See withdrawDrop.
    void dropWithdrawn(zelvo::MixerModel::Withdrawal why);

private:
    std::array<ChannelModel*, kChannels> channels_;
    double crossfader_ = 0.0;
    double crossfaderCurve_ = 0.0;
    double master_ = 0.8;
    double cueMix_ = -1.0;
    double phones_ = 0.7;
    ColorFXKind colorFXKind_ = ColorFXKind::filter;
    double colorFXParameter_ = 0.3;
    BeatFXKind beatFXKind_ = BeatFXKind::echo;
    int beatFXBeatIndex_ = 2;
    double beatFXLevel_ = 0.6;
    bool beatFXOn_ = false;
    int beatFXTarget_ = 0;
    bool limiter_ = true;
    std::weak_ptr<MixerParams> params_;
    struct Carried {
        std::optional<int> master;
        std::optional<double> drop;
        std::optional<int> alignStart;
    };
    Carried carried_;
    std::optional<double> cued_;

    // Clears the drop wherever it waits.
    void clearDrop();
};

} // namespace zelvo
