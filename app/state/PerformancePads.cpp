// The eight pads of a deck, by pad mode: what a press and a release do, when a
// pad lights and what it says. The screens and the controllers all go through
// these, so every surface agrees.
#include "state/AppModel.h"
#include "audio/DeckCommand.h"
#include "audio/DeckState.h"
#include "models/DeckModel.h"
#include "models/MixerModel.h"
#include "platform/TextFormat.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace zelvo {
namespace {

// Pads per deck; an index outside 0..7 is ignored by pressPad, unlit in padLit and gives an empty
// face from padLabel.
constexpr int kPads = 8;

bool validPad(int index)
{
    return index >= 0 && index < kPads;
}

void sendTo(DeckModel& deck, const DeckCommand& command)
{
    deck.send(command);
}

// A negative position marks an empty slot; padLit and padLabel treat 0 or more as a set cue. The
// index must already have passed validPad.
double hotCueAt(const DeckModel& deck, int index)
{
    return deck.live().hotCues[std::size_t(index)];
}

// "m:ss" of a position in whole seconds (the fraction dropped); a position
// beyond the int range shows as the longest one.
QString minutesSeconds(double seconds)
{
    // Example: 125.7 truncates to 125 and prints "2:05"; a negative position clamps to "0:00".
    const double whole = std::clamp(std::trunc(seconds), 0.0, double(INT_MAX));
    const int s = int(whole);
    return formatText("%d:%02d", s / 60, s % 60);
}

// Semitone shift of a key pad other than 3 and 7.
int padShift(int index)
{
    // Pads 0-2 give -3..-1 and pads 4-6 give +1..+3 semitones.
    return index - 3;
}

bool loopPlaying(const DeckModel& deck, double beats)
{
    // Lit only while a loop is active and the deck's auto-loop length equals this pad's exactly,
    // so only the loop pad whose length is set shows as playing.
    return deck.live().loopActive && deck.autoLoopBeats() == beats;
}

} // namespace

// Each entry holds caption, sub-caption, an optional lit test and the press action, in pad order
// from index 0. An empty lit test makes padLit return false for that pad, as for Extend, Re-roll
// and both take steps.
const std::array<AppModel::AIPad, 8> AppModel::aiPads{{
    {QStringLiteral("Fork"), QStringLiteral("the mix → zelvo-0"),
     [](const AppModel& app, const DeckModel&) { return app.performance().rendering(); },
     [](AppModel& app, DeckModel&) { app.outpaint().fork(true); }},
    {QStringLiteral("Drop"), QStringLiteral("in sync"),
     [](const AppModel& app, const DeckModel&) { return !app.outpaint().dropStatus().isRefusal(); },
     [](AppModel& app, DeckModel&) { app.outpaint().drop(); }},
    {QStringLiteral("Extend"), QStringLiteral("continue"), {}, [](AppModel& app, DeckModel&) { app.outpaint().extend(false); }},
    {QStringLiteral("Re-roll"), QStringLiteral("same spot"), {}, [](AppModel& app, DeckModel&) { app.performance().reroll(); }},
    {QStringLiteral("◀ Take"), QStringLiteral("previous"), {}, [](AppModel& app, DeckModel&) { app.performance().stepTake(-1); }},
    {QStringLiteral("Take ▶"), QStringLiteral("next"), {}, [](AppModel& app, DeckModel&) { app.performance().stepTake(1); }},
    {QStringLiteral("Chain"), QStringLiteral("always on"),
     [](const AppModel& app, const DeckModel&) { return !app.performance().chainSnoozed(); },
     [](AppModel& app, DeckModel&) { app.performance().resumeChain(); }},
    {QStringLiteral("Cancel"), QStringLiteral("render"),
     [](const AppModel& app, const DeckModel&) { return app.performance().rendering(); },
     [](AppModel& app, DeckModel&) { app.performance().cancel(); }},
}};

// Hot-cue and pad-FX pads act on press and release; every other mode acts only on a press. erase
// matters only in hot-cue mode.
void AppModel::pressPad(DeckModel& deck, PadMode mode, int index, bool down, bool erase)
{
    if (!validPad(index))
        return;
    const auto i = std::size_t(index);
    switch (mode) {
    case PadMode::hotCue:
        if (!erase)
            sendTo(deck, DeckCommand::hotCue(index, down));
        else if (down)
            deck.deleteHotCue(index);
        return;
    case PadMode::padFX:
        if (down) {
            mixer_->setBeatFXKind(padFX[i].kind);
            mixer_->setBeatFXBeatIndex(padFX[i].beatIndex);
            // Beat-FX targets count from 1, so deck 0 sets target 1.
            mixer_->setBeatFXTarget(deck.index() + 1);
            mixer_->setBeatFXOn(true);
        } else if (padLit(deck, mode, index)) {
            mixer_->setBeatFXOn(false);
        }
        return;
    default:
        break;
    }
    if (!down)
        return;
    switch (mode) {
    case PadMode::beatJump:
        // Pads i and i+4 share a jump size; the top row jumps back and the bottom row forward.
        deck.setBeatJumpBeats(padJumps[i % 4]);
        deck.beatJump(index < 4 ? -1.0 : 1.0);
        break;
    case PadMode::ai:
        aiPads[i].action(*this, deck);
        break;
    case PadMode::key:
        if (index == 7)
            deck.setKeyLock(!deck.keyLock());
        else if (index == 3)
            performance_->keySync(deck.index());
        else
            deck.setKeyShift(deck.keyShift() == padShift(index) ? 0 : padShift(index));
        break;
    case PadMode::beatLoop:
        // A second press on the playing loop's pad exits it; otherwise the pad's length becomes
        // the auto-loop length and the loop starts.
        if (loopPlaying(deck, padLoops[i])) {
            sendTo(deck, DeckCommand::reloopExit());
        } else {
            deck.setAutoLoopBeats(padLoops[i]);
            deck.autoLoop();
        }
        break;
    default:
        break;
    }
}

// Reads the same state pressPad changes, so a pad lights once its press has taken effect.
bool AppModel::padLit(const DeckModel& deck, PadMode mode, int index) const
{
    if (!validPad(index))
        return false;
    const auto i = std::size_t(index);
    switch (mode) {
    case PadMode::hotCue:
        return hotCueAt(deck, index) >= 0.0;
    case PadMode::padFX:
        return mixer_->beatFXOn() && mixer_->beatFXTarget() == deck.index() + 1 && mixer_->beatFXKind() == padFX[i].kind
               && mixer_->beatFXBeatIndex() == padFX[i].beatIndex;
    case PadMode::beatJump:
        // Both pads of the selected jump size light, back and forward.
        return deck.beatJumpBeats() == padJumps[i % 4];
    case PadMode::ai:
        return aiPads[i].lit && aiPads[i].lit(*this, deck);
    case PadMode::key:
        if (index == 7)
            return deck.keyLock();
        if (index == 3)
            return deck.keyShift() != 0;
        return deck.keyShift() == padShift(index);
    case PadMode::beatLoop:
        return loopPlaying(deck, padLoops[i]);
    }
    return false;
}

AppModel::PadLabel AppModel::padLabel(const DeckModel& deck, PadMode mode, int index) const
{
    if (!validPad(index))
        return {};
    const auto i = std::size_t(index);
    switch (mode) {
    case PadMode::hotCue: {
        const double at = hotCueAt(deck, index);
        // Pad letters start at A, so pad 2 reads "C"; a set cue shows its position and an empty
        // slot reads "set".
        return {QString(QChar('A' + index)), at >= 0.0 ? minutesSeconds(at) : QStringLiteral("set")};
    }
    case PadMode::padFX:
        return {QString::fromLatin1(padFX[i].caption).toLower(), QString::fromLatin1(padFX[i].sublabel)};
    case PadMode::beatJump: {
        const QString beats = QString::number(int(padJumps[i % 4]));
        if (index < 4)
            return {QStringLiteral("◀ ") + beats, QStringLiteral("back")};
        return {QStringLiteral("▶ ") + beats, QStringLiteral("fwd")};
    }
    case PadMode::ai:
        return {aiPads[i].label.toLower(), aiPads[i].sublabel};
    case PadMode::key:
        if (index == 7)
            return {QStringLiteral("lock"), deck.keyLock() ? QStringLiteral("on") : QStringLiteral("off")};
        if (index == 3)
            return {QStringLiteral("k.sync"), deck.keyShift() != 0 ? QStringLiteral("clear") : QStringLiteral("match")};
        // Positive shifts get a plus sign: pad 5 reads "+2", pad 0 reads "-3".
        return {padShift(index) > 0 ? QStringLiteral("+%1").arg(padShift(index)) : QString::number(padShift(index)),
                QStringLiteral("semi")};
    case PadMode::beatLoop: {
        const double beats = padLoops[i];
        // Lengths under one beat show as a fraction: 0.25 becomes "1/4", while 2 stays "2".
        const QString caption = beats >= 1.0 ? QString::number(int(beats))
                                             : QStringLiteral("1/") + QString::number(std::lround(1.0 / beats));
        return {caption, QStringLiteral("loop")};
    }
    }
    return {};
}

} // namespace zelvo
