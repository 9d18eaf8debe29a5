// The mixer and channel models against the engine's parameter cells.
#include "audio/GainLaws.h"
#include "audio/MixerParams.h"
#include "models/MixerModel.h"

#include <QObject>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace zelvo;

namespace {

std::shared_ptr<MixerParams> freshCells()
{
    return std::make_shared<MixerParams>(4);
}

} // namespace

TEST(MixerModelTest, BindingPushesTheWholeMixerIntoNewCells)
{
    MixerModel mixer;
    mixer.channel(2).setLow(-0.4);
    mixer.setBeatFXBeatIndex(6);
    auto cells = freshCells();
    mixer.bind(cells);
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(cells->channel(std::size_t(i)).fader.load(), 0.85);
        EXPECT_EQ(cells->channel(std::size_t(i)).crossfaderAssign.load(), i % 2 == 0 ? -1 : 1);
    }
    EXPECT_DOUBLE_EQ(cells->channel(2).low.load(), -0.4);
    EXPECT_DOUBLE_EQ(cells->master.load(), 0.8);
    EXPECT_DOUBLE_EQ(cells->crossfader.load(), 0.0);
    EXPECT_DOUBLE_EQ(cells->beatFXBeats.load(), 4.0);
    EXPECT_DOUBLE_EQ(cells->phones.load(), 0.7);

    // A rebuilt engine gets the same settings; the old cells are left alone.
    mixer.setCrossfader(0.3);
    auto rebuilt = freshCells();
    mixer.bind(rebuilt);
    mixer.setMaster(0.5);
    EXPECT_DOUBLE_EQ(rebuilt->crossfader.load(), 0.3);
    EXPECT_DOUBLE_EQ(rebuilt->master.load(), 0.5);
    EXPECT_DOUBLE_EQ(cells->master.load(), 0.8);
}

TEST(MixerModelTest, AssignmentsStoreEveryTimeButNotifyOnlyOnChange)
{
    MixerModel mixer;
    int crossfaderSignals = 0, lowSignals = 0;
    QObject::connect(&mixer, &MixerModel::crossfaderChanged, [&] { ++crossfaderSignals; });
    QObject::connect(&mixer.channel(1), &ChannelModel::lowChanged, [&] { ++lowSignals; });

    // Unbound: only the model changes.
    mixer.setCrossfader(0.2);
    EXPECT_EQ(crossfaderSignals, 1);

    auto cells = freshCells();
    mixer.bind(cells);
    cells->crossfader.store(-0.9);
    mixer.setCrossfader(0.2);
    EXPECT_DOUBLE_EQ(cells->crossfader.load(), 0.2);
    EXPECT_EQ(crossfaderSignals, 1);

    mixer.channel(1).setLow(-1.0);
    cells->channel(1).low.store(0.0);
    mixer.channel(1).setLow(-1.0);
    EXPECT_DOUBLE_EQ(cells->channel(1).low.load(), -1.0);
    EXPECT_EQ(lowSignals, 1);

    mixer.setColorFXKind(ColorFXKind::space);
    mixer.setBeatFXKind(BeatFXKind::flanger);
    EXPECT_EQ(cells->colorFXKind.load(), 3);
    EXPECT_EQ(cells->beatFXKind.load(), 2);

    // The engine dropped its cells: the model carries on alone.
    cells.reset();
    mixer.setCrossfader(-0.5);
    EXPECT_EQ(mixer.crossfader(), -0.5);
    EXPECT_FALSE(mixer.params());
}

TEST(MixerModelTest, BeatLengthIndexStaysInsideTheTable)
{
    MixerModel mixer;
    auto cells = freshCells();
    mixer.bind(cells);
    mixer.setBeatFXBeatIndex(12);
    EXPECT_EQ(mixer.beatFXBeatIndex(), 8);
    EXPECT_DOUBLE_EQ(cells->beatFXBeats.load(), beatFractions[8]);
    mixer.setBeatFXBeatIndex(-3);
    EXPECT_EQ(mixer.beatFXBeatIndex(), 0);
    EXPECT_DOUBLE_EQ(cells->beatFXBeats.load(), 0.125);
    mixer.setBeatFXBeatIndex(2);
    EXPECT_DOUBLE_EQ(cells->beatFXBeats.load(), 0.5);
}

TEST(MixerModelTest, KilledPartsComeBackAtTheirLevel)
{
    MixerModel mixer;
    auto cells = freshCells();
    mixer.bind(cells);
    ChannelModel& ch = mixer.channel(0);
    ch.setLow(0.3);
    ch.togglePart(ChannelModel::kLow);
    EXPECT_EQ(ch.low(), -1.0);
    EXPECT_DOUBLE_EQ(cells->channel(0).low.load(), -1.0);
    EXPECT_EQ(ch.partsSaved()[0], 0.3);
    EXPECT_TRUE(ch.partsOff()[0]);
    ch.togglePart(ChannelModel::kLow);
    EXPECT_EQ(ch.low(), 0.3);
    EXPECT_FALSE(ch.partsOff()[0]);

    ch.setMid(0.2);
    ch.togglePart(ChannelModel::kMid);
    ch.touchedBand(1);
    EXPECT_FALSE(ch.partsOff()[1]);
    EXPECT_EQ(ch.mid(), -1.0);
    EXPECT_EQ(ch.partsSaved()[1], 0.2);

    // Out-of-range parts and bands change nothing.
    const auto off = ch.partsOff();
    const auto saved = ch.partsSaved();
    for (int bad : {-1, 3, 1000}) {
        ch.togglePart(bad);
        ch.touchedBand(bad);
    }
    EXPECT_EQ(ch.partsOff(), off);
    EXPECT_EQ(ch.partsSaved(), saved);
    EXPECT_EQ(ch.high(), 0.0);
}

TEST(MixerModelTest, DropArmedFollowsTheEnginesDropCell)
{
    MixerModel mixer;
    EXPECT_FALSE(mixer.dropArmed());
    auto cells = freshCells();
    mixer.bind(cells);
    EXPECT_FALSE(mixer.dropArmed());
    cells->dropOffset.store(12.5);
    EXPECT_TRUE(mixer.dropArmed());
    cells->dropOffset.store(std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(mixer.dropArmed());
}

// An output stops with requests its engine never rendered, and the DJ asks
// more before the next engine comes: nothing reaches the stopped engine's
// cells, and the next engine is asked all of it, the tempo master as it binds
// and the drop and the aligned start when released. What is taken back
// meanwhile stays taken back.
TEST(MixerModelTest, RequestsOfAStoppedOutputAndThoseAskedUntilTheNextGoToTheNextEngine)
{
    MixerModel mixer;
    auto stopped = freshCells();
    mixer.bind(stopped);
    mixer.askTempoMaster(2);
    mixer.askAlignedStart(0);
    mixer.unbind();
    EXPECT_FALSE(mixer.params());
    EXPECT_EQ(stopped->masterRequest.load(), -1);
    EXPECT_EQ(stopped->alignStart.load(), -1);

    mixer.askTempoMaster(1);
    mixer.armDrop(31.5);
    mixer.withdrawAlignedStart(0);
    EXPECT_EQ(stopped->masterRequest.load(), -1);
    EXPECT_TRUE(std::isnan(stopped->dropOffset.load()));
    EXPECT_EQ(mixer.armedDrop(), 31.5) << "a drop asked while no engine runs reads as armed";

    auto next = freshCells();
    mixer.bind(next);
    EXPECT_EQ(next->masterRequest.load(), 1) << "the last tempo master asked, at once";
    EXPECT_TRUE(std::isnan(next->dropOffset.load())) << "a drop waits for its decks";
    mixer.releaseDrop();
    mixer.releaseAlignedStart();
    EXPECT_EQ(next->dropOffset.load(), 31.5);
    EXPECT_EQ(next->alignStart.load(), -1) << "withdrawn while unbound";

    // A drop withdrawn while kept is gone for good.
    mixer.unbind();
    EXPECT_EQ(mixer.carriedDrop(), 31.5);
    mixer.withdrawDrop(MixerModel::Withdrawal::dj);
    mixer.bind(freshCells());
    mixer.releaseDrop();
    EXPECT_FALSE(mixer.dropArmed());
}
