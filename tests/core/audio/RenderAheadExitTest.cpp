// A deck set up to render ahead while the program ends: an output opens on a
// thread nothing joins, so its decks may be made after the statics of the
// program's exit have gone.
#include "audio/DeckVoice.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zelvo;

namespace {

TEST(RenderAheadExit, ADeckSetUpAfterTheExitHandlersStillFindsTheMeasuredHolds)
{
    // A process of its own, where the holds are first measured below: the
    // exit handler registered before that runs after whatever their first
    // use left to end at exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atexit([] {
                DeckVoice late(48000.0, 4096);
                std::_Exit(late.enableRenderAhead() ? 0 : 2);
            });
            DeckVoice first(48000.0, 4096);
            if (!first.enableRenderAhead())
                std::_Exit(3);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
