#include "models/DeckCrossing.h"

#include <cassert>
#include <utility>

namespace zelvo {

DeckVoice::Asked DeckCrossing::stop(DeckVoice& voice, std::optional<QUuid> record, bool again)
{
    if (state_ != State::live)
        return standing();
    voice.askedOnceStopped();
    standIn_ = voice.takeStopped();
    if (!standIn_)
        return {};
    record_ = standIn_->standing().loaded ? std::move(record) : std::nullopt;
    state_ = State::stopped;
    // The voice that takes the deck over plays forward: so does the deck
    // from now on, as reverse let go would leave it. A start tried again
    // hands the same voice back what the deck was asked meanwhile, reverse
    // among it.
    if (!again)
        standIn_->carryOut(DeckCommand::reverse(false));
    return standIn_->standing();
}

void DeckCrossing::reload()
{
    if (state_ == State::stopped)
        state_ = State::reloading;
}

void DeckCrossing::await()
{
    if (state_ == State::reloading)
        state_ = State::stopped;
}

void DeckCrossing::carry(const DeckCommand& command)
{
    assert(standIn_ && "a command carried on no stand-in");
    if (!standIn_) {
        if (command.carriesBuffer())
            TrackBufferRef::adopt(command.buffer).reset();
        return;
    }
    // A buffer-carrying command puts another record on the stand-in, or
    // none: the deck says which (see `DeckModel`).
    if (command.kind == DeckCommand::Kind::load && !command.buffer)
        record_.reset();
    // A record at another rate than the stand-in's: its places are counted
    // at the record's rate from here, so each lies where it lay in seconds.
    if (command.carriesBuffer() && command.buffer && command.buffer->sampleRate != standIn_->sampleRate())
        standIn_->rebase(command.buffer->sampleRate);
    standIn_->carryOut(command);
}

void DeckCrossing::standStill()
{
    if (standIn_)
        standIn_->standStill();
}

DeckTransport DeckCrossing::resume()
{
    DeckTransport handed = standIn_ ? standIn_->handoverOnceStopped() : DeckTransport{};
    // Reverse was let go at the stop; pressed on the stand-in since, it is
    // the deck's own, and goes along.
    if (standIn_)
        handed.reverse_ = standIn_->state().reverseOn.load();
    end();
    return handed;
}

void DeckCrossing::end()
{
    standIn_.reset();
    record_.reset();
    state_ = State::live;
}

DeckVoice::Asked DeckCrossing::standing() const
{
    return standIn_ ? standIn_->standing() : DeckVoice::Asked{};
}

} // namespace zelvo
