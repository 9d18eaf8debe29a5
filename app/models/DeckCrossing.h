#pragma once
// A deck across an output change: who carries out what is done to the deck
// while no voice can render it, and when a voice takes that over.
//
//   live       the deck's voice renders its record, or will once its output
//              starts: commands go to the voice's ring.
//   stopped    the voice's output stopped, or its start failed: a stand-in
//              holds the transport the voice was last asked for, and every
//              command is carried out on it at once, on the main thread.
//   reloading  a new voice came at another rate, and the record decodes
//              again for it: the stand-in goes on as while stopped.
//
// A record that lands meanwhile (a load, an install, a splice) is carried out
// on the stand-in like any other command: it holds that record, parked or
// placed as the record was sent. A voice that holds the record at its own
// rate is handed the stand-in's transport as one value, and the deck is live
// again; a transport the stand-in holds for another record than the deck's
// is never handed over (`record`). Nothing is queued for
// a voice that cannot render it, so nothing is capped, lost or carried out
// twice, and whoever reads where the deck stands reads the stand-in.
//
// Main thread only.
#include "audio/DeckCommand.h"
#include "audio/DeckVoice.h"

#include <QUuid>
#include <memory>
#include <optional>
#include <utility>

namespace zelvo {

class DeckCrossing {
public:
    enum class State { live, stopped, reloading };

    State state() const { return state_; }
    bool live() const { return state_ == State::live; }
    // The stand-in; null while live.
    DeckVoice* standIn() const { return standIn_.get(); }
    // The record the stand-in's buffer holds; none without one.
    const std::optional<QUuid>& record() const { return record_; }

    // The output that rendered `voice` stopped, or its start failed, so
    // nothing renders it: from live, the stand-in takes what the voice was
    // last asked (every command it was sent, carried out in order); in the
    // other states the stand-in stays, since nothing of the deck was sent
    // to a voice meanwhile. `record`: the record the deck holds. `again`:
    // the voice was handed the deck for a start tried again on the same
    // output, which failed once more; the deck stands as it was handed.
    // Returns where the deck stands.
    DeckVoice::Asked stop(DeckVoice& voice, std::optional<QUuid> record, bool again = false);
    // The deck's new voice needs the record decoded again for its rate: from
    // stopped, the stand-in waits for that; live stays live (a deck nothing
    // stood in for).
    void reload();
    // The voice the record was decoded again for went before it landed:
    // the stand-in, holding the record now, waits for the next voice.
    void await();
    // Carries the command out on the stand-in at once. Not while live.
    void carry(const DeckCommand& command);
    // A buffer the deck carried out on the stand-in belongs to `record`.
    void holds(std::optional<QUuid> record) { record_ = std::move(record); }
    // Stands the deck: no play, no control held (the output's play-on is
    // not the deck's). Not while live.
    void standStill();
    // The crossing is over: the stand-in's transport in seconds, to hand to
    // a voice that holds the record at its own rate as one value; live
    // again. Not while live.
    DeckTransport resume();
    // Over without a handover (the stand-in's record cannot come back):
    // live again, the stand-in released.
    void end();
    // Where the deck stands: the stand-in's transport. Not while live.
    DeckVoice::Asked standing() const;

private:
    State state_ = State::live;
    std::unique_ptr<DeckVoice> standIn_;
    std::optional<QUuid> record_;
};

} // namespace zelvo
