/*
 * Turns a deck's state into a jog face. jogInput copies the live transport flags, the standing
 * voice's position, duration and cue point, the track's grid tempo, key and seam, the key shift
 * and the live tempo ratio into one JogInput. JogDisplay builds a fresh JogInput on each paint.
 * Its timeline runs only while the deck plays or the jog is touched, and never in snapshot mode.
 */
#include "ui/stage/JogDisplay.h"

#include "ui/stage/DeckLane.h"

#include "state/AppModel.h"
#include "audio/AudioIO.h"
#include "audio/DeckState.h"
#include "audio/MixEngine.h"
#include "models/AudioSystem.h"
#include "models/DeckModel.h"

namespace zelvo::stage {

JogInput jogInput(const AppModel& model, const DeckModel& deck)
{
    JogInput in;
    const DeckModel::Live& live = deck.live();
    in.loaded = live.loaded;
    in.playing = live.playing;
    in.jogTouched = live.jogTouched;
    in.isAI = deck.isAI();
    // Position, duration and cue point come only from a standing voice. Without one, hasVoice
    // stays false and the defaults stand.
    if (const DeckState* s = deck.standingState()) {
        in.hasVoice = true;
        in.position = s->position.load();
        in.duration = s->duration.load();
        in.cuePoint = s->cuePoint.load();
    }
    if (const auto& track = deck.track()) {
        // A track without a beat grid gives a grid tempo of 0.
        in.gridBpm = track->grid ? track->grid->bpm : 0;
        in.key = track->key;
        if (track->outpaint)
            in.seam = track->outpaint->seam;
    }
    in.keyShift = deck.keyShift();
    in.ratio = liveTempoRatio(model, deck);
    return in;
}

JogDisplay::JogDisplay(AppModel& model, DeckModel& deck, kit::UiEnv env, QWidget* parent)
    : FaceWidget(env, parent), model_(model), deck_(deck), timeline_(this, env.liveClock, kFps)
{
    setObjectName(QStringLiteral("deckPanel.%1.jog").arg(deck.index()));
    resizeToDesign();
    for (auto signal : {&DeckModel::trackChanged, &DeckModel::keyShiftChanged, &DeckModel::tempoFaderChanged,
                        &DeckModel::tempoRangeChanged, &DeckModel::voiceChanged})
        repaintOn(&deck_, signal);
    // Each live change re-decides whether the timeline runs before repainting.
    connect(&deck_, &DeckModel::liveChanged, this, [this] {
        follow();
        update();
    });
    // Called once at construction so that a deck already playing starts animating without waiting
    // for a signal.
    follow();
}

bool JogDisplay::animating() const
{
    return !env().snapshotMode && (deck_.live().playing || deck_.live().jogTouched);
}

void JogDisplay::follow()
{
    timeline_.setActive(animating());
}

void JogDisplay::paintFace(kit::Canvas& canvas)
{
    const JogInput in = jogInput(model_, deck_);
    paintJog(canvas, designSize(), in);
    paintJogCentre(canvas, designSize(), jogCentre(in));
}

} // namespace zelvo::stage
