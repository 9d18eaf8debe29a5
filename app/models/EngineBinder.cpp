#include "models/EngineBinder.h"

#include "audio/DeckState.h"
#include "audio/DeckVoice.h"
#include "audio/MixEngine.h"
#include "models/DeckModel.h"
#include "models/MixerModel.h"

#include <QObject>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace zelvo {

EngineBinder::EngineBinder(std::array<DeckModel*, kDecks> decks, MixerModel& mixer, Scheduler& scheduler)
    : decks_(decks)
    , mixer_(mixer)
    , scheduler_(scheduler)
    // Hands off until the first touch: a date far back, whose distance from
    // now still fits every time arithmetic.
    , handsOnAt_(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)
    , self_(std::make_shared<EngineBinder*>(this))
{
}

EngineBinder::~EngineBinder()
{
    unwatch();
}

void EngineBinder::unwatch()
{
    for (const QMetaObject::Connection& c : watches_)
        QObject::disconnect(c);
    watches_.clear();
}

void EngineBinder::wireDecks(LibraryStore* library,
                             std::function<void(const TrackRecord&, const TrackBufferRef&)> onLoaded)
{
    const std::weak_ptr<EngineBinder*> weak = self_;
    unwatch();
    for (DeckModel* deck : decks_) {
        const bool locksToDeck1 = deck->index() < 2;
        deck->setLibrary(library);
        // A hand that plays deck 2 makes the deck the DJ's: a drop still
        // waiting would jump it on air once deck 1 reaches the point. Its
        // CUE does not: a preview returns the deck to its cue when let go,
        // where the drop still brings the take in, and a CUE that sets the
        // cue point starts nothing.
        const bool second = deck->index() == 1;
        deck->setOnHands([weak, second](DeckModel::Hand hand) {
            if (const auto self = weak.lock()) {
                (*self)->noteHandsOn();
                if (second && hand == DeckModel::Hand::play)
                    (*self)->mixer_.withdrawDrop(MixerModel::Withdrawal::hand);
            }
        });
        // The drop lock ties deck 2's timeline to deck 1's; a new timeline on
        // either breaks it. A drop still armed lies on deck 1's record and
        // drops in the take deck 2 holds: another record on either takes it
        // back, or it would fire at that second of the new one, or drop the
        // new one in. Decks 3 and 4 have nothing to do with it.
        if (locksToDeck1) {
            deck->setOnNewTimeline([weak](bool anotherRecord) {
                if (const auto self = weak.lock()) {
                    if (const std::shared_ptr<MixerParams> params = (*self)->mixer_.params())
                        params->lockOffset.store(std::numeric_limits<double>::quiet_NaN());
                    if (anotherRecord)
                        (*self)->takeDropBack();
                }
            });
        } else {
            deck->setOnNewTimeline({});
        }
        // Deck 2 beginning to load another record: taken back at once, not
        // when the record lands, so the engine never drops in the take the
        // load is about to replace (nor, after a restart, the new record);
        // also over a load in flight, the deck's own reload among them. Its
        // own record decoded again for a new rate keeps it.
        if (second) {
            watches_.push_back(QObject::connect(deck, &DeckModel::loadBegun, deck, [weak, deck](const QUuid& record) {
                if (deck->track() && deck->track()->id == record)
                    return;
                if (const auto self = weak.lock())
                    (*self)->takeDropBack();
            }));
        }
        deck->setOnLoaded([weak, onLoaded](const TrackRecord& record, const TrackBufferRef& buffer) {
            if (weak.lock() && onLoaded)
                onLoaded(record, buffer);
        });
    }
}

void EngineBinder::engineInstalled(MixEngine& engine)
{
    // Against the rate each deck's buffer was decoded at, not the last
    // engine's: an output restarted again while a deck's record still
    // decodes for the one before runs at the rate of that decode, and the
    // deck's buffer is still the older rate's.
    const double rate = engine.sampleRate();
    for (int i = 0; i < kDecks; ++i) {
        DeckModel& deck = *decks_[std::size_t(i)];
        const TrackBufferRef& buffer = deck.buffer();
        deck.attach(engine.deck(i), buffer && std::abs(buffer->sampleRate - rate) > kReloadRateDifference);
    }
    mixer_.bind(engine.params());
    engine.params()->directMute.store(muteDirect_);
}

void EngineBinder::outputStopped()
{
    mixer_.unbind();
}

void EngineBinder::takeDropBack()
{
    mixer_.withdrawDrop(MixerModel::Withdrawal::anotherRecord);
}

void EngineBinder::tick()
{
    for (DeckModel* deck : decks_) {
        deck->harvestCues();
        deck->refreshLive();
    }
    handOverCarried();
}

void EngineBinder::handOverCarried()
{
    if (!mixer_.params())
        return;
    DeckModel& one = *decks_[0];
    DeckModel& two = *decks_[1];
    if (one.settling() || two.settling())
        return;
    if (const std::optional<int> deck = mixer_.carriedAlignedStart()) {
        const std::shared_ptr<DeckVoice> voice = decks_[std::size_t(*deck)]->voice();
        if (voice && voice->state().loaded.load())
            mixer_.releaseAlignedStart();
    }
    if (mixer_.carriedDrop() && one.reading().playing())
        mixer_.releaseDrop();
}

void EngineBinder::noteHandsOn()
{
    handsOnAt_ = scheduler_.now();
}

void EngineBinder::setMuteDirect(bool mute)
{
    muteDirect_ = mute;
    if (const std::shared_ptr<MixerParams> params = mixer_.params())
        params->directMute.store(mute);
}

} // namespace zelvo
