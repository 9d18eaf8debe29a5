// The faceplate's jog wheel on a deck on air while its output changes under
// a drag: moved to a card at another rate (the record decodes again) or only
// to another buffer size. However the drag goes on and ends, the platter is
// let go and the deck plays on, audibly.
#include "FlowSupport.h"
#include "KitTestSupport.h"
#include "audio/AudioIO.h"
#include "audio/DeckState.h"
#include "audio/DeckVoice.h"
#include "models/AudioSystem.h"
#include "models/DeckModel.h"
#include "state/AppModel.h"
#include "ui/instrument/JogWheel.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointF>
#include <QString>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace zelvo {
namespace {

using test::playing;
using test::SetRig;

void handOn(QWidget* w, QEvent::Type type, QPointF at)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// A hand going round the platter, 40 points out from its centre.
class Hand {
public:
    explicit Hand(JogWheel& wheel) : wheel_(wheel) {}

    void press() { handOn(&wheel_, QEvent::MouseButtonPress, at()); }
    // A twelfth of a turn on, one way or the other.
    void turn(int direction)
    {
        angle_ += direction * std::numbers::pi / 6;
        handOn(&wheel_, QEvent::MouseMove, at());
    }
    void letGo() { handOn(&wheel_, QEvent::MouseButtonRelease, at()); }

private:
    QPointF at() const { return QPointF(109 + 40 * std::cos(angle_), 109 + 40 * std::sin(angle_)); }

    JogWheel& wheel_;
    double angle_ = 0.0;
};

// Whether deck 1's voice holds its platter touched.
bool deckOneHeld(AppModel& app)
{
    const std::shared_ptr<DeckVoice> voice = app.deck(0).voice();
    return voice && voice->state().jogTouched.load();
}

double deckOneAt(AppModel& app)
{
    const std::shared_ptr<DeckVoice> voice = app.deck(0).voice();
    return voice ? voice->state().position.load() : std::nan("");
}

TEST(JogWheelAcrossARestart, ThePlatterLetGoDuringOrAfterTheChangeIsFreeAndTheDeckPlaysOn)
{
    enum class Change { otherRate, bufferSize };
    enum class LetGo { whileChanging, after };
    struct Case {
        const char* what;
        Change change;
        LetGo letGo;
    };
    const Case cases[] = {
        {"another rate, let go during the reload", Change::otherRate, LetGo::whileChanging},
        {"another rate, let go after the record landed", Change::otherRate, LetGo::after},
        {"another buffer size, let go in the new output's first frames", Change::bufferSize, LetGo::whileChanging},
        {"another buffer size, let go a second later", Change::bufferSize, LetGo::after},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetRig set({QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Charlie")}, {120.0, 120.0, 120.0},
                   4);
        AppModel& app = set.app;
        ASSERT_NO_FATAL_FAILURE(set.flowFromTwentySeconds());
        app.deck(0).setVinyl(true);
        ASSERT_TRUE(playing(app, 0)) << set.log();

        kit::test::KitRig kit;
        JogWheel wheel(app.deck(0), 218, 1.8, kit.env());
        wheel.show();
        QApplication::processEvents();
        Hand hand(wheel);
        // The hand takes the platter and works it back and forth.
        hand.press();
        for (int i = 0; i < 6; ++i) {
            hand.turn(i % 3 == 2 ? -1 : 1);
            ASSERT_NO_FATAL_FAILURE(set.frame());
        }
        ASSERT_TRUE(deckOneHeld(app)) << set.log();

        if (c.change == Change::otherRate) {
            set.useSlowDisk([] { return 2.0; });
            ASSERT_NO_FATAL_FAILURE(set.moveToTheOtherRate());
            ASSERT_TRUE(test::spinUntil([&] { return app.deck(0).loading(); }));
        } else {
            const std::shared_ptr<DeckVoice> before = app.deck(0).voice();
            app.audio().setBufferFrames(app.audio().bufferFrames() == 512 ? 1024 : 512);
            ASSERT_TRUE(test::spinUntil([&] {
                return app.deck(0).voice() && app.deck(0).voice() != before && app.audio().io()
                    && app.audio().io()->running();
            }));
        }
        // The drag goes on across the change.
        for (int i = 0; i < 6; ++i) {
            hand.turn(i % 3 == 2 ? -1 : 1);
            ASSERT_NO_FATAL_FAILURE(set.frame());
        }
        if (c.letGo == LetGo::whileChanging && c.change == Change::otherRate) {
            ASSERT_TRUE(app.deck(0).loading()) << "the record landed before the hand let go";
        } else if (c.letGo == LetGo::after) {
            ASSERT_TRUE(set.playUntil([&] { return !app.deck(0).loading(); }, 4.0)) << set.log();
            set.playUntil([] { return false; }, 1.0);
            // Still held: nobody has let go yet.
            EXPECT_TRUE(deckOneHeld(app)) << set.log();
        }
        hand.letGo();
        EXPECT_FALSE(wheel.waiting());
        ASSERT_TRUE(set.playUntil([&] { return !app.deck(0).loading(); }, 4.0)) << set.log();

        // A second on: the platter is free and the deck moves a second on,
        // loud enough to hear.
        set.playUntil([] { return false; }, 0.5);
        const double from = deckOneAt(app);
        const double silence = set.longestSilenceOver(1.0);
        EXPECT_FALSE(deckOneHeld(app)) << set.log();
        EXPECT_TRUE(playing(app, 0)) << set.log();
        EXPECT_NEAR(deckOneAt(app) - from, 1.0, 0.1) << set.log();
        EXPECT_LT(silence, 0.2) << set.log();
    }
}

} // namespace
} // namespace zelvo
